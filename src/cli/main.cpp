#include <CLI/CLI.hpp>

int main(int argc, char** argv) {
  CLI::App app{"nebrix-cli: Nebrix Tracker II on the command line"};
  app.require_subcommand(1);
  CLI11_PARSE(app, argc, argv);
  return 0;
}
