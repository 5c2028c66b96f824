// The --set option of kestrin compile takes Section.Key=Value text straight from the command line. This
// drives the command's own argument parser with it: each input line becomes one --set value, alternately
// as a separate argument and inline (--set=...). No INPUT is ever given, so every run ends in the usage
// error without touching a file, after every value has been split, checked against the option table and
// had its number parsed.
#include "cli/Command.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The command's message helpers live beside its main(); the fuzzer brings its own main, so the
// same two are defined here.
void PrintError(const CommandContext& context, const std::string& message)
{
    std::fprintf(context.Err, "kestrin: %s\n", message.c_str());
}

int UsageError(const CommandContext& context, const char*, const std::string& message)
{
    PrintError(context, message);
    return EXIT_USAGE;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> args;
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    for (size_t line = 0; start <= text.size(); ++line)
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string value = text.substr(start, end - start);
        if (line % 2 == 0)
        {
            args.push_back("--set");
            args.push_back(value);
        }
        else
        {
            args.push_back("--set=" + value);
        }
        start = end + 1;
    }

    char* message = nullptr;
    size_t messageSize = 0;
    std::FILE* err = open_memstream(&message, &messageSize);
    std::FILE* out = std::fopen("/dev/null", "w");
    if (!err || !out)
        std::abort();
    CommandContext context;
    context.Out = out;
    context.Err = err;
    context.ColorAllowed = false;
    const int status = CommandCompile(args, context);
    std::fclose(out);
    std::fclose(err);
    const std::string said(message, messageSize);
    std::free(message);

    // Whatever the values, the parse ends in a usage error: either one value was refused, or all were
    // taken and the missing INPUT is what is reported, or a value given as a separate argument began
    // with '-' and was read as an option, as any option parser reads it (then the message names that
    // option: unknown, given twice, lacking its value).
    const bool refused = said.rfind("kestrin: --set ", 0) == 0;
    const bool accepted = said == "kestrin: no INPUT given\n";
    const bool option = said.rfind("kestrin: unknown option '-", 0) == 0 ||
                        said.rfind("kestrin: option '-", 0) == 0 || said.rfind("kestrin: -", 0) == 0;
    if (status != EXIT_USAGE || !(refused || accepted || option))
        __builtin_trap();
    return 0;
}
