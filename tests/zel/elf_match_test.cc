// Matching sections of two ELF files by their ELF types and by the symbols
// they define, on clang objects whose sections are written as top-level
// assembly (so each file's symbols are exactly the ones listed).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "elf-zel-sections.h"
#include "elf-zel.h"
#include "zel-link.h"
#include "zel_test_util.h"

namespace {

// One global function symbol per name in section `.m`, in this order.
std::string function_section(const std::vector<std::string> &names, const char *type = "@progbits",
                             const char *hidden = nullptr) {
  std::string s = "__asm__(\".section .m,\\\"ax\\\"," + std::string(type) + "\\n\"\n";
  for (const std::string &n : names) {
    s += "        \".globl " + n + "\\n\"\n";
    if (hidden != nullptr && n == hidden) s += "        \".hidden " + n + "\\n\"\n";
    s += "        \".type " + n + ",@function\\n" + n + ":\\n\"\n";
    s += std::string(type) == "@nobits" ? "        \".zero 1\\n\"\n" : "        \"ret\\n\"\n";
  }
  return s + ");\n";
}

struct objects {
  zel_test::ScratchDir dir;
  std::map<std::string, zel *> files;

  ~objects() {
    for (auto &f : files) zel_close(f.second);
  }
  zel *compile(const std::string &name, const std::string &source) {
    const std::string src = dir.file(name + ".c"), obj = dir.file(name + ".o");
    zel_test::write_file(src, source);
    const std::string cmd = "clang -c -o '" + obj + "' '" + src + "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << name;
    zel *const z = zel_openr(obj.c_str(), nullptr);
    if (z == nullptr || !zel_check_format(z, zel_object)) {
      ADD_FAILURE() << name << " does not open";
      if (z != nullptr) zel_close(z);
      return nullptr;
    }
    files[name] = z;
    return z;
  }
  asection *m(const std::string &name) { return zel_get_section_by_name(files[name], ".m"); }
};

TEST(ElfMatch, SectionsMatchByTheirSymbols) {
  objects o;
  ASSERT_TRUE(o.compile("fgh", function_section({"f", "g", "h"})));
  ASSERT_TRUE(o.compile("hfg", function_section({"h", "f", "g"})));
  ASSERT_TRUE(o.compile("hidden_g", function_section({"f", "g", "h"}, "@progbits", "g")));
  ASSERT_TRUE(o.compile("fg", function_section({"f", "g"})));
  ASSERT_TRUE(o.compile("fgi", function_section({"f", "g", "i"})));
  ASSERT_TRUE(o.compile("nobits", function_section({"f", "g", "h"}, "@nobits")));
  ASSERT_TRUE(o.compile("empty", function_section({})));
  ASSERT_TRUE(o.compile("empty2", function_section({})));

  struct Case {
    const char *name;
    const char *a, *b;
    bool match;
  };
  const Case cases[] = {
      {"the same names in another order", "fgh", "hfg", true},
      {"a file with itself", "fgh", "fgh", true},
      {"visibility alone differs", "fgh", "hidden_g", false},
      {"one symbol fewer", "fgh", "fg", false},
      {"one name differs", "fgh", "fgi", false},
      {"the ELF types differ", "fgh", "nobits", false},
      {"sections without symbols", "empty", "empty2", false},
  };
  // Both ways: first with full symbol lists (memory to be saved, so no
  // index is kept), then with the section-sorted indexes kept with the files.
  for (const bool reduce : {true, false}) {
    zel_link_info info{};
    info.reduce_memory_overheads = reduce;
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (reduce ? " (full lists)" : " (indexes)"));
      asection *const a = o.m(c.a);
      asection *const b = o.m(c.b);
      ASSERT_TRUE(a != nullptr && b != nullptr);
      EXPECT_EQ(zel_elf_match_symbols_in_sections(a, b, &info), c.match);
      EXPECT_EQ(zel_elf_match_symbols_in_sections(b, a, &info), c.match);
    }
    EXPECT_EQ(elf_tdata(o.files["fgh"])->symbuf != nullptr, !reduce);
  }
}

TEST(ElfMatch, IndexesAreOnlyKeptWhenMemoryIsNotToBeSaved) {
  objects o;
  ASSERT_TRUE(o.compile("a", function_section({"f", "g"})));
  ASSERT_TRUE(o.compile("b", function_section({"g", "f"})));
  zel_link_info info{};
  info.reduce_memory_overheads = true;
  EXPECT_TRUE(zel_elf_match_symbols_in_sections(o.m("a"), o.m("b"), &info));
  EXPECT_EQ(elf_tdata(o.files["a"])->symbuf, nullptr);
  EXPECT_EQ(elf_tdata(o.files["b"])->symbuf, nullptr);
  info.reduce_memory_overheads = false;
  EXPECT_TRUE(zel_elf_match_symbols_in_sections(o.m("a"), o.m("b"), &info));
  EXPECT_NE(elf_tdata(o.files["a"])->symbuf, nullptr);
  EXPECT_NE(elf_tdata(o.files["b"])->symbuf, nullptr);
}

TEST(ElfMatch, SectionsMatchByTypeUnlessBothAreElfAndDiffer) {
  objects o;
  ASSERT_TRUE(o.compile("progbits", function_section({"f"})));
  ASSERT_TRUE(o.compile("nobits", function_section({"f"}, "@nobits")));
  zel *const p = o.files["progbits"];
  zel *const n = o.files["nobits"];
  zel *const binary = zel_openw(o.dir.file("out.bin").c_str(), "binary");
  ASSERT_NE(binary, nullptr);
  ASSERT_TRUE(zel_set_format(binary, zel_object));
  asection *const raw = zel_make_section(binary, ".m");
  ASSERT_NE(raw, nullptr);

  struct Case {
    const char *name;
    zel *a;
    asection *as;
    zel *b;
    asection *bs;
    bool match;
  };
  const Case cases[] = {
      {"one type", p, o.m("progbits"), p, o.m("progbits"), true},
      {"two types", p, o.m("progbits"), n, o.m("nobits"), false},
      {"a section missing", p, o.m("progbits"), n, nullptr, true},
      {"a file that is not ELF", p, o.m("progbits"), binary, raw, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_zel_elf_match_sections_by_type(c.a, c.as, c.b, c.bs), c.match);
  }
  zel_close(binary);
}

}  // namespace
