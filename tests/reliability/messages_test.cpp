// The validator's table of the block's messages against the block's sources: every message
// constant defined there (msg... = "..." "...";) and every "Unexpected call to ..." text of
// the dispatcher is in the table, with a direct-call message's
// %s filled with the caller label. A message added to the block and not to the table would
// make the validator fail a sound run; one the table lacks the other way round would let a
// foreign text pass.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tools/module/messages.h"

namespace ombreluxa::cli {
namespace {

const std::string label = "MEX level2 S-function \"ombreluxa\"";

std::string unescape(const std::string& literal)
{
    std::string out;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (literal[i] == '\\' && i + 1 < literal.size()) {
            const char c = literal[++i];
            out += c == 'n' ? '\n' : c;
        } else {
            out += literal[i];
        }
    }
    return out;
}

// Every msg... constant of one source file, its adjacent literals joined.
std::vector<std::string> messagesIn(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    static const std::regex definition(R"re(\bmsg\w*(\[\])?\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);)re");
    static const std::regex literal(R"re("((?:[^"\\]|\\.)*)")re");
    std::vector<std::string> found;
    for (std::sregex_iterator d(source.begin(), source.end(), definition), end; d != end; ++d) {
        const std::string literals = (*d)[2];
        std::string joined;
        for (std::sregex_iterator l(literals.begin(), literals.end(), literal); l != end; ++l) joined += unescape((*l)[1]);
        found.push_back(joined);
    }
    static const std::regex unexpected(R"re("(Unexpected call to \w+)")re");
    for (std::sregex_iterator u(source.begin(), source.end(), unexpected), end; u != end; ++u) found.push_back((*u)[1]);
    return found;
}

TEST(Messages, EveryMessageOfTheBlockIsInTheValidatorsTable)
{
    const std::filesystem::path root = OMBRELUXA_SOURCE_DIR;
    std::error_code ec;
    if (!std::filesystem::is_directory(root / "block", ec)) GTEST_SKIP() << "the sources are not reachable from here";
    std::size_t seen = 0;
    for (const char* area : {"host", "block", "rtp"}) {
        for (const auto& entry : std::filesystem::directory_iterator(root / area)) {
            const auto ext = entry.path().extension();
            if (ext != ".cpp" && ext != ".h") continue;
            for (std::string message : messagesIn(entry.path())) {
                ++seen;
                const auto at = message.find("%s");
                if (at != std::string::npos && message.find("%s", at + 1) != std::string::npos) continue;  // the name check
                if (at != std::string::npos) message.replace(at, 2, label);
                EXPECT_TRUE(message::isKnown(message)) << entry.path().filename() << ": \"" << message << "\"";
            }
        }
    }
    EXPECT_GT(seen, 50u);
}

}  // namespace
}  // namespace ombreluxa::cli
