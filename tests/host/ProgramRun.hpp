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

inline ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                                const std::vector<std::string>& environment = {}, int timeoutSeconds = 60)
{
    TemporaryFolder scratch;
    const std::string command = "timeout -k 5 " + std::to_string(timeoutSeconds) + " " +
                                commandLine(program, arguments, environment) + " >" + shellQuoted(scratch / "out") +
                                " 2>" + shellQuoted(scratch / "err") + " </dev/null; echo $? >" +
                                shellQuoted(scratch / "status");
    ProgramResult result;
    if (std::system(command.c_str()) == -1) {
        return result;
    }
    result.status = std::stoi("0" + readFile(scratch / "status"));
    result.out = readFile(scratch / "out");
    result.err = readFile(scratch / "err");
    return result;
}
