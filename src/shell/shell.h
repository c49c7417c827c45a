// The command shell: start-up, the command loop, the line reader and the
// command interpreter.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/session.h"
#include "core/words.h"

#define ALTORRA_VERSION "v0.85Beta 02NOV1996 "

enum { HISTORY_LINES = 100, HISTORY_CHARS = 81 };

// All state of the shell.
struct shell_state {
    FILE* command_stream = nullptr;                   // where read_line reads: stdin or the command file
    int taking_file = 0;                              // 1 while lines come from a command file
    int started_interactive = 1;                      // 0 when started with a command file
    int quit_requested = 0;                           // set by quit; ends the main loop
    int history_on = 1;                               // read_line records lines only while 1
    char cmdfile[80] = {};                            // the command file named on the command line
    char history[HISTORY_LINES][HISTORY_CHARS] = {};  // ring of recent lines
    int history_index = 0;                            // entry of the most recently recorded line
    // At a terminal, the whole lines of the entries of `history`, for `last`.
    std::vector<std::string> history_whole = std::vector<std::string>(HISTORY_LINES);
    int logging = 0;                 // 1 while a command log is open
    FILE* log = nullptr;             // the command log
    std::vector<FILE*> outer_files;  // the command files that ran the one being read, outermost first
    int file_op_failed = 0;          // a load, save, run, snap or relief has failed
    int failures = 0;                // commands that failed (each said why), for the exit status
    int at_terminal = 0;             // the program runs for a person at a terminal
};

// Command files may run command files, up to this many open at once.
enum { MAX_FILE_DEPTH = 16 };

extern shell_state shell;

// Counts the command being run as failed: for the rows that report a
// failure and still let the rest of their line run (a refused `set`, a `cd`
// that cannot change the directory). A command file or piped input with a
// failure ends with status 1; in strict mode the failure ends it at once.
void note_failure();

// A command stream begins: `name` is what its messages call it. Its lines
// are counted from 1, and a UTF-8 byte-order mark at its start is skipped.
void stream_opened(FILE* f, const char* name);

// Close every command file being read (a nested one and those that ran it);
// standard input becomes the command stream again.
void close_command_files();

// The program: options, start-up, the command loop. Returns the exit status.
int altorra_main(int argc, char** argv);
// Read one line, whole whatever its length, with history, echo and log.
// Returns its length.
int read_line(std::string& line);
// Copy the command starting at p (up to ';' or the end of the line) into
// segment; *more tells whether a ';' ended it. Returns where the next command
// starts.
const char* cut_segment(const char* p, std::string& segment, bool* more);
// Run the command line in `line`: commands separated by ';'. Returns the
// result of the last command run: 0, or the failure that ended the line.
int exec_line(const char* line);
// Cut one command into words; returns the word count. A word that begins
// with '"' runs to the closing quote, and a backslash keeps a blank, ';', '"'
// or backslash after it; a quote left open is reported and sets *bad (the
// word then runs to the end).
int split_words(const char* segment, command& c, bool* bad = nullptr);
// Carry out one command: 0 on success, non-zero to stop the rest of the line.
int interpret(const command& c);
// The `last` listing.
int show_history(int n);
// Every name of the command table, in the order the interpreter tries them.
std::vector<const char*> command_names();
// The name of the table (or "help") that the typed command word selects, or null.
const char* resolve_command(const char* word);

// Help (help.cpp).
int help(const char* topic);
// The command log and the file-system commands (files.cpp).
int start_log(const char* name);
// Writes one line read to the open log, through to the file; a failure is
// reported and closes the log.
void log_line(const char* line);
int stop_log();
void close_log();
int list_dir(const char* dir);
int list_hf_files(const char* dir);
int delete_file(const char* name);
