// The DWARF line lookup on objects that clang compiles from a small source
// whose lines are known: the debugging sections, relocated by a small
// reader of the test's own, go through a stand-in file; once the ELF vector
// is configured, the objects are also opened through the library.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dwarf_test_util.h"
#include "zel-dwarf.h"
#include "zel_test_util.h"

namespace {

using dwarf_test::StandInFile;

// Line numbers below are those of this text.
constexpr char SOURCE[] =
    "volatile int sink;\n"                  // 1
    "static inline void helper(int x) {\n"  // 2
    "  sink = x;\n"                         // 3
    "  sink = x + 1;\n"                     // 4
    "}\n"                                   // 5
    "int twice(int y) {\n"                  // 6
    "  helper(y);\n"                        // 7
    "  helper(y * 2);\n"                    // 8
    "  return sink;\n"                      // 9
    "}\n"                                   // 10
    "int main(int argc, char **argv) {\n"   // 11
    "  (void)argv;\n"                       // 12
    "  return twice(argc);\n"               // 13
    "}\n";                                  // 14

const std::map<std::string, unsigned> &function_lines() {
  static const std::map<std::string, unsigned> lines = {{"helper", 2}, {"twice", 6}, {"main", 11}};
  return lines;
}

// A little-endian ELF64 relocatable file: its sections with RELA
// relocations of the debugging sections applied, and its function symbols.
class ObjectReader {
 public:
  struct Section {
    std::string name;
    uint32_t type;
    uint64_t flags, offset, size;
    uint32_t link, info;
    std::vector<unsigned char> data;
  };
  struct Function {
    std::string name;
    uint64_t value, size;
    bool local;
  };

  bool load(const std::string &path) {
    bytes_ = zel_test::read_file(path);
    if (bytes_.size() < 64 ||
        bytes_.compare(0, 4,
                       "\x7f"
                       "ELF") != 0 ||
        bytes_[4] != 2 || bytes_[5] != 1)
      return false;
    const uint64_t shoff = get(0x28, 8);
    const unsigned shentsize = static_cast<unsigned>(get(0x3a, 2));
    const unsigned shnum = static_cast<unsigned>(get(0x3c, 2));
    const unsigned shstrndx = static_cast<unsigned>(get(0x3e, 2));
    for (unsigned i = 0; i < shnum; ++i) {
      const uint64_t h = shoff + uint64_t{i} * shentsize;
      if (h + 64 > bytes_.size()) return false;
      Section s;
      s.name = std::to_string(get(h, 4));
      s.type = static_cast<uint32_t>(get(h + 4, 4));
      s.flags = get(h + 8, 8);
      s.offset = get(h + 0x18, 8);
      s.size = get(h + 0x20, 8);
      s.link = static_cast<uint32_t>(get(h + 0x28, 4));
      s.info = static_cast<uint32_t>(get(h + 0x2c, 4));
      if (s.type != SHT_NOBITS) {
        if (s.offset + s.size > bytes_.size()) return false;
        s.data.assign(bytes_.begin() + s.offset, bytes_.begin() + s.offset + s.size);
      }
      sections_.push_back(s);
    }
    if (shstrndx >= sections_.size()) return false;
    for (Section &s : sections_) s.name = string_at(sections_[shstrndx], std::stoul(s.name));
    read_symbols();
    apply_relocations();
    return true;
  }

  const Section *find(const std::string &name) const {
    for (const Section &s : sections_)
      if (s.name == name) return &s;
    return nullptr;
  }
  const std::vector<Section> &sections() const { return sections_; }
  const std::vector<Function> &functions() const { return functions_; }

 private:
  static constexpr uint32_t SHT_SYMTAB = 2, SHT_RELA = 4, SHT_NOBITS = 8;
  static constexpr unsigned STT_FUNC = 2, STB_LOCAL = 0;
  static constexpr uint32_t R_X86_64_64 = 1, R_X86_64_32 = 10, R_X86_64_32S = 11;

  uint64_t get(uint64_t at, unsigned n) const {
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i)
      v |= uint64_t{static_cast<unsigned char>(bytes_[at + i])} << (8 * i);
    return v;
  }
  static std::string string_at(const Section &s, uint64_t off) {
    if (off >= s.data.size()) return "";
    return std::string(reinterpret_cast<const char *>(s.data.data() + off));
  }
  static uint64_t get_in(const std::vector<unsigned char> &d, uint64_t at, unsigned n) {
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v |= uint64_t{d[at + i]} << (8 * i);
    return v;
  }

  void read_symbols() {
    for (const Section &s : sections_) {
      if (s.type != SHT_SYMTAB || s.link >= sections_.size()) continue;
      for (uint64_t at = 0; at + 24 <= s.data.size(); at += 24) {
        const unsigned info = s.data[at + 4];
        const uint64_t value = get_in(s.data, at + 8, 8);
        symbol_values_.push_back(value);
        if ((info & 0xf) == STT_FUNC)
          functions_.push_back({string_at(sections_[s.link], get_in(s.data, at, 4)), value,
                                get_in(s.data, at + 16, 8), (info >> 4) == STB_LOCAL});
      }
    }
  }

  // Every section sits at address 0, so a symbol's value is its address.
  void apply_relocations() {
    for (const Section &r : sections_) {
      if (r.type != SHT_RELA || r.info >= sections_.size()) continue;
      Section &target = sections_[r.info];
      if (target.name.rfind(".debug", 0) != 0) continue;
      for (uint64_t at = 0; at + 24 <= r.data.size(); at += 24) {
        const uint64_t offset = get_in(r.data, at, 8);
        const uint64_t info = get_in(r.data, at + 8, 8);
        const int64_t addend = static_cast<int64_t>(get_in(r.data, at + 16, 8));
        const uint64_t sym = info >> 32;
        const uint32_t type = static_cast<uint32_t>(info);
        const uint64_t value = (sym < symbol_values_.size() ? symbol_values_[sym] : 0) + addend;
        const unsigned width = type == R_X86_64_64                             ? 8
                               : (type == R_X86_64_32 || type == R_X86_64_32S) ? 4
                                                                               : 0;
        if (width == 0 || offset + width > target.data.size()) continue;
        for (unsigned i = 0; i < width; ++i)
          target.data[offset + i] = static_cast<unsigned char>(value >> (8 * i));
      }
    }
  }

  std::string bytes_;
  std::vector<Section> sections_;
  std::vector<Function> functions_;
  std::vector<uint64_t> symbol_values_;
};

struct Variant {
  const char *name;
  const char *flags;
  bool optimised;
  bool functions_in_object;  // false when the entries are in a split file
  bool compressed;           // only the library decompresses the sections
};

const Variant variants[] = {
    {"dwarf-4", "-gdwarf-4 -O0", false, true, false},
    {"dwarf-2", "-gdwarf-2 -O0", false, true, false},
    {"dwarf-3", "-gdwarf-3 -O0", false, true, false},
    {"dwarf64", "-gdwarf-4 -gdwarf64 -O0", false, true, false},
    {"inlined", "-gdwarf-4 -O2", true, true, false},
    {"split", "-gdwarf-4 -gsplit-dwarf -O0", false, false, false},
    {"compressed", "-gdwarf-4 -O0 -gz=zlib", false, true, true},
};

class Dwarf2ObjectsTest : public ::testing::Test {
 protected:
  // Compiles the source with `flags` into the scratch directory.
  bool compile(const char *flags, std::string *object) {
    source_ = scratch_.file("t.c");
    zel_test::write_file(source_, SOURCE);
    *object = scratch_.file(std::string("t") + std::to_string(counter_++) + ".o");
    const std::string command = std::string("cd ") + scratch_.path() + " && clang -c " + flags +
                                " -fno-asynchronous-unwind-tables " + source_ + " -o " + *object +
                                " 2>/dev/null";
    return std::system(command.c_str()) == 0;
  }

  zel_test::ScratchDir scratch_;
  std::string source_;
  int counter_ = 0;
};

struct Answer {
  bool found = false;
  std::string file, function;
  unsigned line = 0;
};

Answer nearest(zel *azel, asymbol **symbols, asection *text, zel_vma offset, dwarf2_debug **state) {
  const char *file = nullptr;
  const char *function = nullptr;
  unsigned line = 0;
  Answer a;
  a.found = _zel_dwarf2_find_nearest_line(azel, symbols, nullptr, text, offset, &file, &function,
                                          &line, nullptr, dwarf_debug_sections, 0, state);
  a.file = file != nullptr ? file : "";
  a.function = function != nullptr ? function : "";
  a.line = line;
  return a;
}

// Checks the lookups of one object, whichever way it was opened.
void check_object(const Variant &v, const std::string &source, zel *azel, asymbol **symbols,
                  asection *text, dwarf2_debug **state,
                  const std::vector<ObjectReader::Function> &functions) {
  bool saw_inlined = false;
  for (const ObjectReader::Function &fn : functions) {
    SCOPED_TRACE(fn.name);
    const auto expected = function_lines().find(fn.name);
    ASSERT_NE(expected, function_lines().end());
    if (!v.optimised) {
      const Answer a = nearest(azel, symbols, text, fn.value, state);
      EXPECT_TRUE(a.found);
      EXPECT_EQ(a.file, source);
      EXPECT_EQ(a.line, expected->second);
      if (v.functions_in_object) EXPECT_EQ(a.function, fn.name);
      if (v.functions_in_object) {
        asymbol sym{azel,     fn.name.c_str(),
                    fn.value, (fn.local ? SYM_LOCAL : SYM_GLOBAL) | SYM_FUNCTION,
                    text,     {}};
        const char *file = nullptr;
        unsigned line = 0;
        EXPECT_TRUE(_zel_dwarf2_find_nearest_line(azel, symbols, &sym, nullptr, 0, &file, nullptr,
                                                  &line, nullptr, dwarf_debug_sections, 0, state));
        EXPECT_EQ(line, expected->second);
        EXPECT_STREQ(file, source.c_str());
      }
      continue;
    }
    // Optimised: somewhere inside twice (or main, if it took twice in)
    // lies an inlined instance of helper called from line 7 or 8.
    for (uint64_t off = fn.value; off < fn.value + fn.size; ++off) {
      const Answer a = nearest(azel, symbols, text, off, state);
      if (!a.found || a.function != "helper") continue;
      EXPECT_TRUE(a.line == 3 || a.line == 4) << a.line;
      EXPECT_EQ(a.file, source);
      const char *file = nullptr;
      const char *function = nullptr;
      unsigned line = 0;
      ASSERT_TRUE(_zel_dwarf2_find_inliner_info(azel, &file, &function, &line, state));
      EXPECT_STREQ(file, source.c_str());
      EXPECT_TRUE(std::strcmp(function, "twice") == 0 || std::strcmp(function, "main") == 0)
          << function;
      EXPECT_TRUE(line == 7 || line == 8 || line == 13) << line;
      saw_inlined = true;
    }
  }
  if (v.optimised) EXPECT_TRUE(saw_inlined);
}

TEST_F(Dwarf2ObjectsTest, SectionsThroughAStandInFile) {
  for (const Variant &v : variants) {
    SCOPED_TRACE(v.name);
    if (v.compressed) continue;
    std::string object;
    if (!compile(v.flags, &object)) GTEST_SKIP() << "clang cannot compile the test source";
    ObjectReader reader;
    ASSERT_TRUE(reader.load(object));
    StandInFile f;
    const ObjectReader::Section *const text_data = reader.find(".text");
    ASSERT_NE(text_data, nullptr);
    asection *const text = f.add(".text", text_data->data, ALLOC | CODE);
    for (const ObjectReader::Section &s : reader.sections())
      if (s.name.rfind(".debug_", 0) == 0) f.add(s.name.c_str(), s.data, DEBUGGING);
    check_object(v, source_, f.get(), nullptr, text, f.dwarf2(), reader.functions());
  }
}

TEST_F(Dwarf2ObjectsTest, Version5UnitsAreReportedAndSkipped) {
  std::string object;
  if (!compile("-gdwarf-5 -O0", &object)) GTEST_SKIP() << "clang cannot compile the test source";
  ObjectReader reader;
  ASSERT_TRUE(reader.load(object));
  dwarf_test::CaptureMessages capture;
  StandInFile f;
  asection *const text = f.add(".text", reader.find(".text")->data, ALLOC | CODE);
  for (const ObjectReader::Section &s : reader.sections())
    if (s.name.rfind(".debug_", 0) == 0) f.add(s.name.c_str(), s.data, DEBUGGING);
  for (const ObjectReader::Function &fn : reader.functions())
    EXPECT_FALSE(nearest(f.get(), nullptr, text, fn.value, f.dwarf2()).found);
  EXPECT_TRUE(capture.saw(
      "Dwarf Error: found dwarf version '5', this reader only handles version 2, 3 and 4 "
      "information."));
}

TEST_F(Dwarf2ObjectsTest, ObjectsOpenedThroughTheElfVector) {
  ASSERT_NE(zel_find_target("elf64-x86-64", nullptr), nullptr)
      << "no x86-64 ELF vector in the library";
  for (const Variant &v : variants) {
    SCOPED_TRACE(v.name);
    std::string object;
    if (!compile(v.flags, &object)) {
      // Compressed sections depend on how clang was built.
      if (v.compressed) continue;
      GTEST_SKIP() << "clang cannot compile the test source";
    }
    ObjectReader reader;
    ASSERT_TRUE(reader.load(object));
    zel *const azel = zel_openr(object.c_str(), "elf64-x86-64");
    ASSERT_NE(azel, nullptr);
    // As the programs do: compressed sections read decompressed.
    azel->flags |= ZEL_DECOMPRESS;
    ASSERT_TRUE(zel_check_format(azel, zel_object));
    const long bound = zel_get_symtab_upper_bound(azel);
    if (bound <= 0) zel_close(azel);
    ASSERT_GT(bound, 0) << "the ELF vector reads no symbol table";
    std::vector<asymbol *> symbols(static_cast<std::size_t>(bound) / sizeof(asymbol *) + 1);
    ASSERT_GE(zel_canonicalize_symtab(azel, symbols.data()), 0);
    asection *const text = zel_get_section_by_name(azel, ".text");
    ASSERT_NE(text, nullptr);
    dwarf2_debug *state = nullptr;
    check_object(v, source_, azel, symbols.data(), text, &state, reader.functions());
    _zel_dwarf2_cleanup_debug_info(azel, &state);
    zel_close(azel);
  }
}

TEST_F(Dwarf2ObjectsTest, SeparateDebugFileThroughItsLink) {
  ASSERT_NE(zel_find_target("elf64-x86-64", nullptr), nullptr)
      << "no x86-64 ELF vector in the library";
  std::string object;
  if (!compile("-gdwarf-4 -O0", &object)) GTEST_SKIP() << "clang cannot compile the test source";
  {
    zel *const probe = zel_openr(object.c_str(), "elf64-x86-64");
    ASSERT_NE(probe, nullptr);
    const bool readable =
        zel_check_format(probe, zel_object) && zel_get_symtab_upper_bound(probe) > 0;
    zel_close(probe);
    ASSERT_TRUE(readable) << "the ELF vector reads no symbol table";
  }
  ObjectReader reader;
  ASSERT_TRUE(reader.load(object));

  // An executable without debugging sections whose link names the object,
  // with the object's CRC.
  const std::string debug_bytes = zel_test::read_file(object);
  const uint32_t crc =
      static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(debug_bytes.data()),
                                  static_cast<uInt>(debug_bytes.size())));
  const std::string link_name = object.substr(object.rfind('/') + 1);
  dwarf_test::Bytes link;
  link.str(link_name);
  while (link.size() % 4 != 0) link.u8(0);
  link.u32(crc);
  StandInFile exec(EXEC_P | DYNAMIC);
  std::free(exec.get()->filename);
  exec.get()->filename = strdup(scratch_.file("exe").c_str());
  asection *const text = exec.add(".text", reader.find(".text")->data, ALLOC | CODE);
  exec.add(".gnu_debuglink", link.b, SEC_NO_FLAGS);

  for (const ObjectReader::Function &fn : reader.functions()) {
    SCOPED_TRACE(fn.name);
    const Answer a = nearest(exec.get(), nullptr, text, fn.value, exec.dwarf2());
    EXPECT_TRUE(a.found);
    EXPECT_EQ(a.function, fn.name);
    EXPECT_EQ(a.line, function_lines().at(fn.name));
    EXPECT_EQ(a.file, source_);
  }
}

}  // namespace
