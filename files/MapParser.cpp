// The reader is a hand-written recursive descent over a whitespace tokenizer. Faces are line-oriented in
// every editor's output, so after an error inside a face the reader resynchronises at the end of that line
// and keeps reading the brush to find its closing brace: one bad face costs its brush, not the file. Texture
// names are taken verbatim ("{trigger" and "*water" are names, not braces), and comments start only where a
// token would, so "//" inside a quoted value is text.

#include "files/MapParser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace
{

// Quoting is kept in the kind, so a quoted "{" is Quoted and cannot open a block. End and
// Unterminated carry an empty Text, and the parse stops once the parser consumes either.
enum class TokenKind
{
    End,
    Word,
    Quoted,
    Unterminated // a quote without its closing quote: the rest of the text is lost
};

// A view into the input buffer, valid only while that buffer lives; text that goes into the
// document is copied into a std::string first.
struct Token
{
    TokenKind Kind = TokenKind::End;
    std::string_view Text;
    int32_t Line = 0;

    bool Is(std::string_view word) const { return Kind == TokenKind::Word && Text == word; }
};

// Splits the text at whitespace with one token of lookahead, so the parser can look at a token and
// leave it for another method to handle.
class CTokenizer
{
public:
    explicit CTokenizer(std::string_view text) : m_Text(text) {}

    Token Next()
    {
        if (m_HasPeek)
        {
            m_HasPeek = false;
            return m_Peek;
        }
        return Read();
    }

    // The reference is to the single m_Peek slot. Next leaves the slot's contents in place, but a
    // later Peek that has to read overwrites them, so use or copy the token before looking ahead
    // again.
    const Token& Peek()
    {
        if (!m_HasPeek)
        {
            m_Peek = Read();
            m_HasPeek = true;
        }
        return m_Peek;
    }

private:
    static bool IsSpace(char c)
    {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
    }

    // Whitespace is the sole delimiter of words: "( 0 0 0 )" gives five tokens, while "(0" is one
    // word that does not match "(".
    Token Read()
    {
        for (;;)
        {
            while (m_Pos < m_Text.size() && IsSpace(m_Text[m_Pos]))
            {
                if (m_Text[m_Pos] == '\n')
                    ++m_Line;
                ++m_Pos;
            }
            if (m_Pos + 1 < m_Text.size() && m_Text[m_Pos] == '/' && m_Text[m_Pos + 1] == '/')
            {
                // Stops on the newline instead of past it, so that the next pass of the outer loop
                // counts the line.
                while (m_Pos < m_Text.size() && m_Text[m_Pos] != '\n')
                    ++m_Pos;
                continue;
            }
            break;
        }
        Token token;
        // Taken before the token is scanned: a quoted value may span lines, and messages should
        // name the line of its opening quote.
        token.Line = m_Line;
        if (m_Pos >= m_Text.size())
            return token;
        if (m_Text[m_Pos] == '"')
        {
            const size_t start = ++m_Pos;
            while (m_Pos < m_Text.size() && m_Text[m_Pos] != '"')
            {
                if (m_Text[m_Pos] == '\n')
                    ++m_Line;
                ++m_Pos;
            }
            if (m_Pos >= m_Text.size())
            {
                // m_Pos is now at the end, so a further read yields End.
                token.Kind = TokenKind::Unterminated;
                return token;
            }
            token.Kind = TokenKind::Quoted;
            token.Text = m_Text.substr(start, m_Pos - start);
            ++m_Pos;
            return token;
        }
        const size_t start = m_Pos;
        while (m_Pos < m_Text.size() && !IsSpace(m_Text[m_Pos]))
            ++m_Pos;
        token.Kind = TokenKind::Word;
        token.Text = m_Text.substr(start, m_Pos - start);
        return token;
    }

    std::string_view m_Text;
    size_t m_Pos = 0;
    int32_t m_Line = 1;
    Token m_Peek;
    bool m_HasPeek = false;
};

// Accepts a token only when the whole of it is one finite number; a quoted number is refused.
std::optional<double> ParseNumber(const Token& token)
{
    if (token.Kind != TokenKind::Word || token.Text.empty())
        return std::nullopt;
    // from_chars takes a leading minus but not a plus, so the plus is removed here.
    std::string_view text = token.Text;
    if (text.front() == '+')
        text.remove_prefix(1);
    // Most numbers of a level are whole: up to 15 digits are exact in a double, as from_chars reads them
    // (a minus sign before 0 included).
    const bool negative = !text.empty() && text.front() == '-';
    const std::string_view digits = negative ? text.substr(1) : text;
    // The limit also keeps the sum far from int64 overflow: 999999999999999 is below 2^53
    // (9007199254740992). For "-128" the digits are "128", whole runs 1, 12, 128, and the result
    // is -128.
    if (!digits.empty() && digits.size() <= 15 &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    {
        int64_t whole = 0;
        for (const char c : digits)
            whole = whole * 10 + (c - '0');
        // The sign is applied after the conversion because an integer zero has none: "-0" must
        // give -0.0, as from_chars would.
        const double magnitude = static_cast<double>(whole);
        return negative ? -magnitude : magnitude;
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses "12abc", where from_chars stops after 12; isfinite refuses "inf" and
    // "nan", which it parses successfully.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string Quote(std::string_view text)
{
    // Bounds the length of a message: a token of 41 bytes or more shows its first 40 and "...".
    constexpr size_t kShown = 40;
    std::string shown(text.substr(0, kShown));
    if (text.size() > kShown)
        shown += "...";
    return "'" + shown + "'";
}

// False has two meanings here. From ParseEntity, ParseBrush and SkipBlock it follows a call to
// Fail and ends the whole parse; from ParseFace, ReadNumber and Expect it is a recoverable problem
// that ParseBrush turns into a skipped brush.
class CMapParser
{
public:
    explicit CMapParser(std::string_view text) : m_Tokens(text) {}

    // Good for one call: it uses up the tokens and moves the document out.
    MapDocument Run()
    {
        for (;;)
        {
            const Token token = m_Tokens.Next();
            if (token.Kind == TokenKind::End)
                break;
            if (token.Is("{"))
            {
                if (!ParseEntity(token.Line))
                    break;
            }
            else if (token.Is("}"))
                Warn(token.Line, "'}' without a matching '{'; ignored");
            else if (token.Kind == TokenKind::Unterminated)
            {
                Fail(token.Line, "unterminated string");
                break;
            }
            else
            {
                Fail(token.Line, "expected '{' to open an entity, found " + Quote(token.Text));
                break;
            }
        }
        // Entities completed before the error go too, so a failed document holds no partial level;
        // its diagnostics, warnings included, stay.
        if (m_Document.Failed)
            m_Document.Entities.clear();
        // A member is not moved implicitly on return; without std::move the whole document would
        // be copied.
        return std::move(m_Document);
    }

private:
    void Warn(int32_t line, std::string message)
    {
        m_Document.Diagnostics.push_back({MAP_WARNING, line, std::move(message)});
    }

    void Fail(int32_t line, std::string message)
    {
        // Setting Failed does not stop anything by itself: the caller must return false or break
        // after this.
        m_Document.Diagnostics.push_back({MAP_ERROR, line, std::move(message)});
        m_Document.Failed = true;
    }

    // Reads up to and including the entity's closing brace. False after a fatal error.
    bool ParseEntity(int32_t openLine)
    {
        MapEntity entity;
        entity.Line = openLine;
        for (;;)
        {
            const Token token = m_Tokens.Next();
            switch (token.Kind)
            {
            case TokenKind::End:
                Fail(openLine, "entity is not closed at the end of the file");
                return false;
            case TokenKind::Unterminated:
                Fail(token.Line, "unterminated string");
                return false;
            case TokenKind::Quoted:
            {
                // The value is peeked, not taken, so that a token of another kind is still there
                // for the next pass: in "origin" } the key is warned about and the brace still
                // closes the entity.
                const Token& value = m_Tokens.Peek();
                if (value.Kind == TokenKind::Unterminated)
                {
                    Fail(value.Line, "unterminated string");
                    return false;
                }
                if (value.Kind != TokenKind::Quoted)
                {
                    Warn(token.Line, "key " + Quote(token.Text) + " has no value; ignored");
                    break;
                }
                entity.Pairs.push_back({std::string(token.Text), std::string(value.Text)});
                // Consumes the peeked value; otherwise it would be read again as the next key.
                m_Tokens.Next();
                break;
            }
            case TokenKind::Word:
                if (token.Is("{"))
                {
                    // A skipped brush also returns true, and the entity goes on without it.
                    if (!ParseBrush(token.Line, entity))
                        return false;
                }
                else if (token.Is("}"))
                {
                    // Stored only at the closing brace, so an entity cut short by an error leaves
                    // nothing behind.
                    m_Document.Entities.push_back(std::move(entity));
                    return true;
                }
                else
                {
                    Fail(token.Line, "unexpected " + Quote(token.Text) + " in entity");
                    return false;
                }
                break;
            }
        }
    }

    // Skips a balanced { ... } block whose opening brace is the next token. False after a fatal error.
    bool SkipBlock(int32_t keywordLine)
    {
        const Token open = m_Tokens.Next();
        if (!open.Is("{"))
        {
            // At the end of the text the keyword's line is given, as the End token would point at
            // the last line instead.
            Fail(open.Kind == TokenKind::End ? keywordLine : open.Line, "expected '{' after a block keyword");
            return false;
        }
        // The opening brace is already counted: for "{ a { b } }" depth runs 1, 2, 1, 0. Quoted
        // braces do not count, since Is matches bare words only.
        int depth = 1;
        while (depth > 0)
        {
            const Token token = m_Tokens.Next();
            if (token.Kind == TokenKind::End || token.Kind == TokenKind::Unterminated)
            {
                Fail(open.Line, "block is not closed at the end of the file");
                return false;
            }
            if (token.Is("{"))
                ++depth;
            else if (token.Is("}"))
                --depth;
        }
        return true;
    }

    // Skips the rest of a face line, stopping before anything that starts the next structure.
    void SkipRestOfLine(int32_t line)
    {
        for (;;)
        {
            // Peeking leaves the stopping token unread, so ParseBrush still sees a brace or a new
            // face that shares the line. A quoted token stops the skip as well.
            const Token& token = m_Tokens.Peek();
            if (token.Kind != TokenKind::Word || token.Line != line || token.Is("(") || token.Is("{") ||
                token.Is("}"))
                return;
            m_Tokens.Next();
        }
    }

    // Reads a brush whose opening brace has been read, up to and including its closing brace, and adds it to
    // `entity` when every face parsed. False after a fatal error.
    bool ParseBrush(int32_t openLine, MapEntity& entity)
    {
        for (;;) // one pass per brush: a brace inside an unclosed brush starts the next one
        {
            MapBrush brush;
            brush.Line = openLine;
            // Once set, the brush is still read to its closing brace but not stored, and further
            // warnings about it are held back, so a brush gets at most one.
            bool bad = false;

            // A brush of faces starts with "(", so a bare word here names another kind of block.
            // Its inner braces are consumed by SkipBlock, and the loop below then finds the brace
            // that closes the brush itself.
            const Token& first = m_Tokens.Peek();
            if (first.Kind == TokenKind::Word && !first.Is("(") && !first.Is("{") && !first.Is("}"))
            {
                const Token keyword = m_Tokens.Next();
                Warn(keyword.Line, Quote(keyword.Text) + " blocks are not supported; skipped");
                if (!SkipBlock(keyword.Line))
                    return false;
                bad = true;
            }

            bool restart = false;
            for (;;)
            {
                const Token token = m_Tokens.Next();
                if (token.Kind == TokenKind::End)
                {
                    Fail(openLine, "brush is not closed at the end of the file");
                    return false;
                }
                if (token.Kind == TokenKind::Unterminated)
                {
                    Fail(token.Line, "unterminated string");
                    return false;
                }
                if (token.Is("}"))
                    break;
                if (token.Is("("))
                {
                    MapFace face;
                    face.Line = token.Line;
                    std::string problem;
                    // The offending token is usually still unread. If it is the end of the text or
                    // an unterminated string, SkipRestOfLine stops before it and the next pass
                    // reports the fatal error.
                    if (!ParseFace(face, problem))
                    {
                        if (!bad)
                            Warn(token.Line, "malformed face (" + problem + "); brush skipped");
                        bad = true;
                        SkipRestOfLine(token.Line);
                    }
                    else
                        brush.Faces.push_back(std::move(face));
                    continue;
                }
                if (token.Is("{"))
                {
                    // Must come before openLine changes, as the warning names the unclosed brush's
                    // line.
                    if (!bad)
                        Warn(openLine, "brush is not closed before the next brush; skipped");
                    // The brace just read becomes the opening brace of the next pass, the same
                    // state in which ParseEntity calls this method.
                    openLine = token.Line;
                    restart = true;
                    break;
                }
                if (!bad)
                    Warn(token.Line, "unexpected " + Quote(token.Text) + " in brush; brush skipped");
                bad = true;
                SkipRestOfLine(token.Line);
            }
            if (restart)
                continue;
            if (!bad)
                entity.Brushes.push_back(std::move(brush));
            return true;
        }
    }

    bool ReadNumber(double& out, std::string& problem)
    {
        const Token& token = m_Tokens.Peek();
        const std::optional<double> value = ParseNumber(token);
        if (!value)
        {
            // The token is left unread so that ParseBrush can resynchronise on it; a "}" found
            // here still closes the brush.
            problem = token.Kind == TokenKind::End ? "expected a number"
                                                   : "expected a number, found " + Quote(token.Text);
            return false;
        }
        m_Tokens.Next();
        out = *value;
        return true;
    }

    bool Expect(std::string_view word, std::string& problem)
    {
        const Token& token = m_Tokens.Peek();
        if (!token.Is(word))
        {
            problem = "expected '" + std::string(word) + "'";
            return false;
        }
        m_Tokens.Next();
        return true;
    }

    // Reads one face after its first '('. On failure `problem` says what was wrong; tokens after the
    // offending one are left for the caller to skip.
    bool ParseFace(MapFace& face, std::string& problem)
    {
        for (int point = 0; point < 3; ++point)
        {
            // ParseBrush has already consumed the first point's parenthesis, so only the second
            // and third are expected here.
            if (point > 0 && !Expect("(", problem))
                return false;
            for (int axis = 0; axis < 3; ++axis)
                if (!ReadNumber(face.Points[point][axis], problem))
                    return false;
            if (!Expect(")", problem))
                return false;
        }
        const Token& texture = m_Tokens.Peek();
        // These tokens mean that the name is missing. Leaving them unread lets a "}" close the
        // brush and a "(" start a new face.
        if ((texture.Kind != TokenKind::Word && texture.Kind != TokenKind::Quoted) || texture.Is("}") ||
            texture.Is("(") || texture.Is("[") || texture.Text.empty())
        {
            problem = "expected a texture name";
            return false;
        }
        face.Texture = std::string(texture.Text);
        m_Tokens.Next();

        // The token after the name decides the notation: "[" opens two bracketed groups of four
        // numbers, anything else must be the two plain offsets. Rotation and the two scales follow
        // in both.
        if (m_Tokens.Peek().Is("["))
        {
            face.Valve = true;
            for (int axis = 0; axis < 2; ++axis)
            {
                if (!Expect("[", problem))
                    return false;
                for (int k = 0; k < 4; ++k)
                    if (!ReadNumber(face.Axis[axis][k], problem))
                        return false;
                if (!Expect("]", problem))
                    return false;
            }
        }
        else
        {
            if (!ReadNumber(face.Offset[0], problem) || !ReadNumber(face.Offset[1], problem))
                return false;
        }
        if (!ReadNumber(face.Rotation, problem) || !ReadNumber(face.Scale[0], problem) ||
            !ReadNumber(face.Scale[1], problem))
            return false;
        ReadFaceFlags(face);
        // Extra words after the known fields are tolerated; left unread, they would reach
        // ParseBrush as unexpected and cost the brush.
        SkipRestOfLine(face.Line);
        return true;
    }

    // Quake 2 style faces append their content flags, surface flags and a value on the face's line.
    // Only whole integers count; anything else on the line is left for SkipRestOfLine.
    void ReadFaceFlags(MapFace& face)
    {
        int32_t* const fields[3] = {&face.Contents, &face.Surface, &face.Value};
        for (int32_t* field : fields)
        {
            const Token& token = m_Tokens.Peek();
            // The fields are optional, so the line is what tells them from the tokens of the next
            // face or brush.
            if (token.Kind != TokenKind::Word || token.Line != face.Line)
                return;
            int64_t value = 0;
            const char* end = token.Text.data() + token.Text.size();
            const auto result = std::from_chars(token.Text.data(), end, value);
            // Flag words may be written signed or unsigned, so both 32-bit ranges pass and keep
            // their bits: 4294967295 and -1 both store -1. A value such as "0.5" fails the end
            // check.
            if (result.ec != std::errc() || result.ptr != end || value < INT32_MIN || value > UINT32_MAX)
                return;
            *field = static_cast<int32_t>(static_cast<uint32_t>(value));
            // Set by the first field read; fields that do not follow keep their zero.
            face.HasFlags = true;
            m_Tokens.Next();
        }
    }

    CTokenizer m_Tokens;
    MapDocument m_Document;
};

} // namespace

std::string MapDiagnostic::Text() const
{
    return "line " + std::to_string(Line) + ": " + Message;
}

// The result points into Pairs, so adding or removing pairs can invalidate it.
const std::string* MapEntity::Find(std::string_view key) const
{
    for (const MapKeyValue& pair : Pairs)
        if (pair.Key == key)
            return &pair.Value;
    return nullptr;
}

MapDocument ParseMapText(std::string_view text)
{
    // The parser and its views end with this call; the returned document owns its strings and does
    // not need `text` any more.
    return CMapParser(text).Run();
}
