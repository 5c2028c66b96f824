#include "cli/Arguments.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

CLI::Validator CountValidator(unsigned long long limit)
{
    const std::string range = "takes a whole number from 0 to " + std::to_string(limit);
    return CLI::Validator(
        [limit, range](std::string& text) -> std::string
        {
            if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
                return range + ", not '" + text + "'";
            errno = 0;
            const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
            return errno == ERANGE || value > limit ? range + ", not '" + text + "'" : std::string();
        },
        "N");
}

void InitCommandParser(CLI::App& app, std::vector<std::string>& operands)
{
    app.set_help_flag();
    app.allow_extras();
    app.positionals_at_end(false);
    app.add_option("operands", operands);
}

std::optional<int> ParseCommandLine(CLI::App& app, const std::vector<std::string>& args,
                                    const CommandContext& context, const char* command)
{
    // CLI11 lets "--flag=1" set a flag; here a flag takes no value, so a typo cannot pass as one.
    for (const std::string& arg : args)
    {
        if (arg == "--")
            break;
        const size_t equals = arg.find('=');
        if (!arg.starts_with("--") || equals == std::string::npos)
            continue;
        const CLI::Option* option = app.get_option_no_throw(arg.substr(0, equals));
        if (option != nullptr && option->get_expected_max() == 0)
            return UsageError(context, command, "option '" + arg.substr(0, equals) + "' takes no value");
    }
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try
    {
        app.parse(reversed);
    }
    catch (const CLI::ParseError& error)
    {
        std::string message = error.what();
        // CLI11 names an option that lacks its value by all its spellings ("-o,--output"); keep the
        // long one, as the user will look for it in the help.
        if (const size_t comma = message.find(',');
            comma != std::string::npos && message.starts_with("-") && comma < message.find(':'))
            message.erase(0, comma + 1);
        // "--output: At Most 1 required but received 2": an option of one value given twice.
        if (const size_t colon = message.find(": At Most 1 required but received ");
            colon != std::string::npos && message.starts_with("-"))
            message = "option '" + message.substr(0, colon) + "' given more than once";
        // "--rays: 1 required INT missing" says less than "--rays needs a value".
        if (const size_t colon = message.find(": ");
            colon != std::string::npos && message.starts_with("-") && message.ends_with(" missing"))
            message = message.substr(0, colon) + " needs a value";
        return UsageError(context, command, message);
    }
    // Options CLI11 did not know end up as extras; with allow_extras an unknown "--x=1" is kept whole.
    for (const std::string& extra : app.remaining())
        if (extra.size() > 1 && extra[0] == '-')
            return UsageError(context, command, "unknown option '" + extra + "'");
    return std::nullopt;
}
