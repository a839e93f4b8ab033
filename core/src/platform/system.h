#pragma once

// This process and the computer it runs on.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace solvane {

/// "linux" or "windows".
std::string_view platform_name();

/// The program's command line as UTF-8, its own path first. POSIX hands over the bytes of `argv`
/// as they are; on Windows `argv` holds only what the system's code page can spell, so the UTF-16
/// command line is read instead.
std::vector<std::string> program_arguments(int argc, char** argv);

std::optional<fs::path> executable_path();
/// The folder that holds the running executable, or "." when that cannot be told.
fs::path exe_dir();
fs::path system_temp_dir();

/// Nothing when the variable is unset or is not valid Unicode.
std::optional<std::string> environment_variable(const char* name);
/// For this process and the programs it starts from now on. Call it before other threads start.
void set_environment_variable(const char* name, const std::string& value);

/// Whether the process runs with the rights of the system's administrator.
bool is_superuser();

/// Runs the program in place of this process, with these arguments after its own name. Returns
/// only when that failed.
void replace_process(const fs::path& program, const std::vector<std::string>& arguments);

/// A text that stays the same on this computer and differs on every other.
std::optional<std::string> machine_identity();

/// Puts the null device where standard input, output or errors are closed, so that no file opened
/// later takes their place and receives what is printed. Call it first.
void keep_standard_streams_open();

/// Fits the process for running a station: keeps the computer awake and raises the priority where
/// it may, lifts the limit on open connections and prepares the signals (`prepare_signals`). Call
/// it before starting any thread.
void prepare_for_broadcast();

/// How many files, pipes and connections the process may hold open at once; nothing when the
/// system counts no such limit for it.
std::optional<std::size_t> open_descriptor_limit();

/// Gives the system back what the allocator holds free, which it would otherwise keep for the
/// process: call it after a large document was read or written.
void return_free_memory() noexcept;

/// Makes a broken pipe an ordinary error, and keeps Ctrl+C and the system's request to end from
/// stopping the process, so that `wait_for_interrupt` can take them. Call it before starting any
/// thread; `prepare_for_broadcast` does.
void prepare_signals();

/// Makes a write to a pipe or socket whose reader has gone an ordinary error rather than a signal
/// that ends the process. `prepare_signals` does this too; test programs call it alone.
void ignore_broken_pipes();

/// Returns when Ctrl+C is pressed or the system asks the process to end, once interrupts are held.
void wait_for_interrupt();

}  // namespace solvane
