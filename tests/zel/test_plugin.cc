// A linker plug-in for the tests of the plug-in format.  It claims files
// that begin with the line "TESTIR1" and reports one symbol for each later
// line "<kind> <name>", kind being def, weakdef, undef, weakundef, common or
// a number.  It reads through the descriptor it is given and leaves that
// descriptor positioned elsewhere, so that the tests can see the position
// being restored.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "plugin-api.h"

namespace {

constexpr char MAGIC[] = "TESTIR1\n";
constexpr std::size_t MAGIC_SIZE = sizeof MAGIC - 1;
constexpr std::size_t MAX_TAGS = 16;

ld_plugin_message message = nullptr;
ld_plugin_register_claim_file register_claim_file = nullptr;
ld_plugin_add_symbols add_symbols = nullptr;

// What the tests ask about afterwards.
int tags_seen[MAX_TAGS];
int tag_count = 0;
ld_plugin_input_file last_input{};
std::string last_name;
off_t position_at_claim = -1;
int claims = 0;

// Symbols stay valid until the process ends, as the interface asks.
struct claimed_file {
  std::deque<std::string> names;
  std::vector<ld_plugin_symbol> symbols;
};
std::deque<claimed_file> claimed_files;

struct kind_word {
  const char *word;
  int def;
};
const kind_word kinds[] = {
    {"def", LDPK_DEF},       {"weakdef", LDPK_WEAKDEF},
    {"undef", LDPK_UNDEF},   {"weakundef", LDPK_WEAKUNDEF},
    {"common", LDPK_COMMON},
};

int kind_of(const std::string &word) {
  for (const kind_word &k : kinds)
    if (word == k.word) return k.def;
  return std::atoi(word.c_str());
}

bool read_all(int fd, off_t offset, std::string *bytes) {
  if (lseek(fd, offset, SEEK_SET) != offset) return false;
  std::size_t done = 0;
  while (done < bytes->size()) {
    const ssize_t n = read(fd, bytes->data() + done, bytes->size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

ld_plugin_status claim_file_handler(const ld_plugin_input_file *file, int *claimed) {
  last_input = *file;
  last_name = file->name != nullptr ? file->name : "";
  last_input.name = last_name.c_str();
  position_at_claim = lseek(file->fd, 0, SEEK_CUR);
  *claimed = 0;

  if (file->filesize < static_cast<off_t>(MAGIC_SIZE)) return LDPS_OK;
  std::string bytes(static_cast<std::size_t>(file->filesize), '\0');
  if (!read_all(file->fd, file->offset, &bytes) || bytes.compare(0, MAGIC_SIZE, MAGIC) != 0)
    return LDPS_OK;

  claimed_file &claim = claimed_files.emplace_back();
  std::size_t line_start = MAGIC_SIZE;
  while (line_start < bytes.size()) {
    std::size_t line_end = bytes.find('\n', line_start);
    if (line_end == std::string::npos) line_end = bytes.size();
    const std::string line = bytes.substr(line_start, line_end - line_start);
    line_start = line_end + 1;
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string &name = claim.names.emplace_back(line.substr(space + 1));
    ld_plugin_symbol symbol{};
    symbol.name = name.data();
    symbol.def = kind_of(line.substr(0, space));
    symbol.visibility = LDPV_DEFAULT;
    claim.symbols.push_back(symbol);
  }
  if (add_symbols(file->handle, static_cast<int>(claim.symbols.size()), claim.symbols.data()) !=
      LDPS_OK)
    return LDPS_ERR;
  ++claims;
  *claimed = 1;
  return LDPS_OK;
}

}  // namespace

// The dynamic loader finds these by their plain names.
extern "C" {

ld_plugin_status onload(ld_plugin_tv *tv) {
  tag_count = 0;
  for (ld_plugin_tv *entry = tv;; ++entry) {
    if (tag_count < static_cast<int>(MAX_TAGS)) tags_seen[tag_count++] = entry->tv_tag;
    if (entry->tv_tag == LDPT_NULL) break;
    switch (entry->tv_tag) {
      case LDPT_MESSAGE:
        message = entry->tv_u.tv_message;
        break;
      case LDPT_REGISTER_CLAIM_FILE_HOOK:
        register_claim_file = entry->tv_u.tv_register_claim_file;
        break;
      case LDPT_ADD_SYMBOLS:
        add_symbols = entry->tv_u.tv_add_symbols;
        break;
      default:
        break;
    }
  }
  if (register_claim_file == nullptr || add_symbols == nullptr) return LDPS_ERR;
  if (message != nullptr) message(LDPL_INFO, "loaded with %d entries", tag_count);
  return register_claim_file(claim_file_handler);
}

int test_plugin_tags(const int **tags) {
  *tags = tags_seen;
  return tag_count;
}

const ld_plugin_input_file *test_plugin_last_input() { return &last_input; }

off_t test_plugin_position_at_claim() { return position_at_claim; }

int test_plugin_claims() { return claims; }
}
