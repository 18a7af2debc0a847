// Takes the name of a file from its arguments without checking that there is one: run
// without arguments, it reads through a null pointer before writing anything.

#include <cstring>
#include <iostream>

int main(int argc, char** argv)
{
    const std::size_t length = std::strlen(argv[1]);
    std::cout << "File di " << length << " caratteri, " << argc << " argomenti\n";
    return 0;
}
