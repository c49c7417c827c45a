// The console: line editing, history and completion for a person typing at
// a terminal, and the signal handlers of the program.
//
// None of it is used unless standard input is a terminal: command files,
// pipes and redirected input are read by the plain reader of shell.cpp.
#pragma once

#include <string>
#include <vector>

struct cmd_row;

// The prompts the console edits lines for; each keeps its own history.
enum console_prompt { PROMPT_MAIN = 0, PROMPT_VIEW = 1 };

// What console_read gives back besides a line.
enum { CONSOLE_LINE = 0, CONSOLE_END = 1, CONSOLE_INTERRUPTED = 2 };

// Installs the handlers: SIGINT raises the interrupt flag (and wakes a line
// being edited); SIGTERM and SIGHUP end the program the default way.
void install_signal_handlers();
// With restart true (as installed) reads and writes the signal cuts short
// carry on, so that no output is lost; a pause still ends at once. With
// restart false a blocking read ends at Ctrl-C: for a person typing at a
// terminal without the editor.
void set_interrupt_handler(bool restart);

// True when standard input is a terminal (asked once): a person types, and
// Ctrl-C gives the prompt back.
bool console_is_terminal();
// True when lines are edited: standard input and output are both terminals.
bool console_edits();

// Edits one line after `prompt` with the history of `which`. Returns
// CONSOLE_LINE with the line in `line`, CONSOLE_END at the end of input
// (Ctrl-D on an empty line) or CONSOLE_INTERRUPTED when Ctrl-C abandoned the
// line (the flag is then lowered again). The prompt has been printed by the
// caller already; the editor draws it again at the start of the line so that
// it can redraw the line while it is edited.
int console_read(console_prompt which, const char* prompt, std::string& line);

// The pause of the `last` listing at a terminal, after its text: one key,
// not echoed. True for Return or space (go on); false for Ctrl-C (the flag
// stays raised), q, or the end of input. Any other key ends the listing too
// and is kept as the first key of the next line typed.
bool console_pause();

// Where the history of a prompt is kept: $XDG_STATE_HOME/altorra/<file>,
// else ~/.local/state/altorra/<file>; empty when neither can be told.
std::string history_path(console_prompt which);

// The words Tab offers for `text`, the word under the cursor, when `before`
// is the line up to that word: command names for the first word of a
// command, setting names after `set` and a setting's fixed values after its
// name, and where a row's argument takes fixed words, those. *files is set when file names are to be offered instead (the words of
// load, save, run, cd, rm, startlog, ls and gls). Matching ignores case.
std::vector<std::string> completion_candidates(const std::string& before, const std::string& text, bool* files);
// What Tab shows under the line where an argument word of a typed row goes
// (its fixed words are offered instead): the row's argument k (1 for the
// first) named, with its kind, its default and its range, as in
// "factor: a number, 0.5 when left out (0 .. 1)". argument_hint is that of
// `row`'s argument k; completion_hint that of the word after `before`, or
// empty where the row says nothing of it.
std::string argument_hint(const cmd_row& row, int k);
std::string completion_hint(const std::string& before);
// The file names Tab offers for `text` (a path as typed so far): the names
// in its directory that begin with what follows its last '/', hidden ones
// only when a '.' is typed, a directory with a '/' after it, and none with
// control characters. Names with blanks, ';', quotes or backslashes are
// included: Tab offers them quoted. Sorted.
std::vector<std::string> file_candidates(const std::string& text);

// The columns a terminal gives the text: UTF-8 characters by their width
// (a wide one two, a combining one none), any byte that is not UTF-8 one.
int display_width(const char* s);

// While one lives, at the prompt of a terminal that tells its height, what
// the messages print is paged: a text longer than the terminal stops, at the
// start of a line, after a screenful, with the pause of `last` (Return or
// space: the next screenful; q, another key or Ctrl-C: the rest is not
// shown). Anywhere else it does nothing.
struct output_pager {
    output_pager();
    ~output_pager();
    output_pager(const output_pager&) = delete;
    output_pager& operator=(const output_pager&) = delete;
    bool active = false;
};
// True while an output_pager pages (the `last` listing then leaves its own
// pauses to it).
bool paging();
