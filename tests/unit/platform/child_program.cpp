#include "child_program.h"

#include <cstdio>
#include <thread>

#include "platform/system.h"

namespace solvane {
namespace {

/// Long enough for any test to notice a program that should have ended long before.
constexpr auto kOutliveLimit = 20s;

void print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void read_input_to_end() {
  char buffer[256];
  while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
  }
}

}  // namespace

std::string hex_lines(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) {
    for (const char c : text) out += fmt::format("{:02x}", static_cast<unsigned char>(c));
    out += '\n';
  }
  return out;
}

Command child_command(std::vector<std::string> role_and_arguments) {
  role_and_arguments.insert(role_and_arguments.begin(), kChildFlag);
  return {.program = executable_path().value_or("platform_test"),
          .arguments = std::move(role_and_arguments)};
}

int run_child_program(const std::vector<std::string>& arguments) {
  const std::string role = arguments.empty() ? "" : arguments[0];
  if (role == "arguments") {
    print(hex_lines({arguments.begin() + 1, arguments.end()}));
  } else if (role == "working-folder") {
    print(hex_lines({to_text(fs::current_path())}));
  } else if (role == "exit") {
    return std::stoi(arguments.at(1));
  } else if (role == "echo") {
    char buffer[256];
    for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) {
      print({buffer, count});
    }
  } else if (role == "wait-for-input") {
    read_input_to_end();
  } else if (role == "start-grandchild") {
    // The grandchild writes into the same output as this program, so that output ends only
    // when both have ended.
    Command grandchild = child_command({"outlive"});
    grandchild.output = Stdio::inherit;
    // Bound to this program's life, or else in its group.
    const bool bound = arguments.at(1) == "bound";
    grandchild.die_with_parent = bound;
    grandchild.own_process_group = bound;
    if (!Process::start(grandchild)) return 2;
    print("started\n");
    read_input_to_end();
  } else if (role == "outlive") {
    std::this_thread::sleep_for(kOutliveLimit);
    print("survived\n");
  } else {
    return 3;
  }
  return 0;
}

}  // namespace solvane
