#!/bin/sh
# Moodle VPL runs this in one folder holding the student's files and the activity's execution
# files (this script, and gas and gas-verifica from gas's Linux archive), as an unprivileged user
# with a bare environment. It compiles the submitted C++ sources and writes vpl_execution, which
# VPL runs next: gas-verifica judges the program against gas and prints the grade and comments.
PATH=${PATH:-/usr/local/bin:/usr/bin:/bin}
LC_ALL=C  # the compiler's messages as the READMEs quote them
export PATH LC_ALL

# The submitted .cpp files: those VPL_SUBFILES names, else those of this folder.
set --
if [ -n "${VPL_SUBFILES-}" ]; then
    set -f
    for file in $VPL_SUBFILES; do
        case $file in *.cpp) [ -f "$file" ] && set -- "$@" "$file" ;; esac
    done
    set +f
else
    for file in *.cpp; do
        [ -f "$file" ] && set -- "$@" "$file"
    done
fi

# A submission that gives no program: the least grade, and why, with the first lines of detail.
no_program() {  # why, then the file of details
    {
        printf '%s\n' '#!/bin/sh' "printf '%s\\n' '<|--' '-$1'" \
            "while IFS= read -r line; do printf '%s\\n' \"\$line\"; done <<'FINE'"
        count=0
        while [ "$count" -lt 20 ] && IFS= read -r line; do
            printf '>%s\n' "$line"
            count=$((count + 1))
        done <"$2"
        printf '%s\n' FINE "printf '%s\\n' '--|>' \"Grade :=>> \${VPL_GRADEMIN:-0}\""
    } >vpl_execution
    chmod +x vpl_execution
    exit 0
}

rm -f vpl_execution consegna
if [ "$#" -eq 0 ]; then
    for file in * .[!.]* ..?*; do
        [ -e "$file" ] && set -- "$@" "$file"
    done
    printf '%s\n' "$@" >vpl_compilazione.txt
    no_program "La consegna non contiene file .cpp; nella cartella ci sono:" vpl_compilazione.txt
fi
if ! g++ -std=c++17 -O2 -o consegna "$@" >vpl_compilazione.txt 2>&1; then
    no_program "La consegna non compila (g++ -std=c++17 -O2):" vpl_compilazione.txt
fi

# Each case's time limit, from the evaluation's (default 60 s): a tenth of it, from 1 to 5 s, so
# that a program that hangs in every case is still judged in time.
cat >vpl_execution <<'FINE'
#!/bin/sh
case ${VPL_MAXTIME-} in
'' | *[!0-9]*) limit=5 ;;
*) limit=$((VPL_MAXTIME / 10)) ;;
esac
[ "$limit" -ge 1 ] || limit=1
[ "$limit" -le 5 ] || limit=5
./gas-verifica --vpl --reference ./gas --timeout "$limit" ./consegna 2>vpl_errori.txt
status=$?
# 1 is a program that does not conform; 2 or more, a check that did not work: no grade, and why.
if [ "$status" -ge 2 ]; then
    printf '%s\n' '<|--' '-La verifica non è riuscita: il programma non è stato giudicato.'
    while IFS= read -r line; do printf '>%s\n' "$line"; done <vpl_errori.txt
    printf '%s\n' '--|>'
fi
exit 0
FINE
chmod +x vpl_execution
