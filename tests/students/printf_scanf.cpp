// C stdio: printf's prompts, into a pipe, stay in its buffer while scanf waits.

#include <cstdio>
#include <cstdlib>

int main()
{
    int n = 0;
    printf("Numero dei gas: ");
    // An unreadable or out-of-range count becomes 0, and the dialogue goes on with no gases.
    if (scanf("%d", &n) != 1 || n < 0 || n > 1000000) {
        n = 0;
    }
    // The spare element keeps the requested size above zero when n is 0.
    int* codici = static_cast<int*>(malloc(sizeof(int) * static_cast<size_t>(n + 1)));
    char(*nomi)[64] = static_cast<char(*)[64]>(malloc(64 * static_cast<size_t>(n + 1)));
    printf("Inserimento numeri atomici e nomi\n--------------\n");
    for (int i = 0; i < n; i++) {
        printf("Codice: ");
        if (scanf("%d", &codici[i]) != 1) {
            codici[i] = 0;
        }
        printf("Dato: ");
        // 63 characters and the terminator fill a 64-byte row.
        if (scanf("%63s", nomi[i]) != 1) {
            nomi[i][0] = '\0';
        }
    }
    printf("--------------\nQuale numero atomico (0=fine)? ");
    int x = 0;
    // Input that is not a number, or its end, stops the loop as 0 does.
    while (scanf("%d", &x) == 1 && x != 0) {
        int i = 0;
        // The first of duplicate codes wins; i equal to n means a miss.
        while (i < n && codici[i] != x) {
            i++;
        }
        printf("%s\n", i < n ? nomi[i] : "Numero atomico non trovato");
        printf("Altro numero atomico (0=fine)? ");
    }
    free(codici);
    free(nomi);
    return 0;
}
