/*
 * Hands the arguments after the program name to FotaviaCommand and returns its status.
 */
#include "FotaviaCommand.hpp"

#include <iostream>

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return FotaviaCommand(std::cout, std::cerr).run(arguments);
}
