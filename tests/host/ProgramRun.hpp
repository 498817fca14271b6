#pragma once

#include "TemporaryFolder.hpp"
#include "Waiting.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Runs programs through the shell with their output captured in files, so tests see exactly what a
// person at a terminal would. Every run is bounded by `timeout` so that a hang fails instead of blocking.

inline std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

struct ProgramResult {
    int status = -1;
    std::string out;
    std::string err;
};

// `environment` entries are "NAME=value" (or "-NAME" to remove one); `arguments` follow the program.
inline std::string commandLine(const std::string& program, const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment)
{
    std::string command = "env";
    // Removals first: env takes its options before any assignment.
    for (const auto& entry : environment) {
        if (entry.starts_with("-")) {
            command += " -u " + shellQuoted(entry.substr(1));
        }
    }
    for (const auto& entry : environment) {
        if (!entry.starts_with("-")) {
            command += " " + shellQuoted(entry);
        }
    }
    command += " " + shellQuoted(program);
    for (const auto& argument : arguments) {
        command += " " + shellQuoted(argument);
    }
    return command;
}

// What a program reads on its standard input: nothing (it ends at once, as `</dev/null`), an input that
// stays open with nothing ever written to it, or a file. `atTerminal()` puts a terminal between: the
// program runs in the foreground of a pseudo-terminal whose keyboard is that input (its standard output
// and error then both arrive, with terminal line ends, in the result's `out`).
struct ProgramInput {
    enum class Kind { ended, heldOpen, file };
    Kind kind = Kind::ended;
    std::filesystem::path file;
    bool terminal = false;

    static ProgramInput ended() { return {}; }
    static ProgramInput heldOpen() { return {Kind::heldOpen, {}}; }
    static ProgramInput from(std::filesystem::path path) { return {Kind::file, std::move(path)}; }
    ProgramInput atTerminal() const
    {
        ProgramInput input = *this;
        input.terminal = true;
        return input;
    }
};

inline ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                                const std::vector<std::string>& environment = {}, int timeoutSeconds = 60,
                                const ProgramInput& input = ProgramInput::ended())
{
    TemporaryFolder scratch;
    std::string prepare;
    std::string redirect = " </dev/null";
    if (input.kind == ProgramInput::Kind::heldOpen) {
        // A pipe the program opens for writing too: it never ends, and nobody writes to it.
        prepare = "mkfifo " + shellQuoted(scratch / "input") + " && ";
        redirect = " <>" + shellQuoted(scratch / "input");
    } else if (input.kind == ProgramInput::Kind::file) {
        redirect = " <" + shellQuoted(input.file.string());
    }
    std::string run = commandLine(program, arguments, environment);
    if (input.terminal) {
        run = "env SHELL=/bin/sh script -qec " + shellQuoted(run) + " /dev/null";
    }
    const std::string command = prepare + "timeout -k 5 " + std::to_string(timeoutSeconds) + " " + run + " >" +
                                shellQuoted(scratch / "out") + " 2>" + shellQuoted(scratch / "err") + redirect +
                                "; echo $? >" + shellQuoted(scratch / "status");
    ProgramResult result;
    if (std::system(command.c_str()) == -1) {
        return result;
    }
    result.status = std::stoi("0" + readFile(scratch / "status"));
    result.out = readFile(scratch / "out");
    result.err = readFile(scratch / "err");
    return result;
}
