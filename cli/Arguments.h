#pragma once

// The one argument syntax of every subcommand, on CLI11: "--name value" and "--name=value", short
// options "-j 4" and "-j4", "--" ending the options. Each subcommand declares its options on a CLI::App
// and collects its operands (FILE, INPUT, ...) as positionals; its own usage and help texts stay in
// the dispatch table.

#include "cli/Command.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

// A parser for one subcommand, without CLI11's own help flag (kestrin NAME --help prints the
// subcommand's help text) and with operands collected in order into `operands`.
void InitCommandParser(CLI::App& app, std::vector<std::string>& operands);

// Accepts decimal digits only, at most `limit` (up to 2^64 - 1); the message names the range.
CLI::Validator CountValidator(unsigned long long limit);

// Parses args. Returns nothing when they parsed; otherwise prints the problem as a usage error of
// `command` ("unknown option '--x'", "--rays needs a value", ...) and returns EXIT_USAGE.
std::optional<int> ParseCommandLine(CLI::App& app, const std::vector<std::string>& args,
                                    const CommandContext& context, const char* command);
