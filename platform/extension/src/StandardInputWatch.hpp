#pragma once

// The standard input as a headless run's close button: Enter typed at a terminal, a line from a pipe or
// file, or the end of the input (also an input that is closed or cannot be read). Checked without
// waiting, so the run loop polls it between its steps. Only what is ready is read, in bounded amounts,
// so an endless input without line breaks costs a little per step and never stalls the loop; a process
// in the background of its terminal leaves the terminal alone (reading would stop it).
class StandardInputWatch {
public:
    // True once a line break has been read or the input has ended; stays true.
    bool lineOrEnd();

private:
    bool seen_ = false;
};
