/*
 * Passes the command line to PhotolibCommand::run and exits with its status.
 */
#include "PhotolibCommand.hpp"
#include "Photos/PHLibraryCheck.hpp"

#include <iostream>

int main(int argc, char** argv)
{
    // Skips argv[0], the program name.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return PhotolibCommand::run(arguments, std::cout, std::cerr, PHCommandSupport::standardErrorIsTerminal());
}
