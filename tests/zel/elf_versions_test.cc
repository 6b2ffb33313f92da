// Reading ELF symbol versions: hand-made version sections (valid, with
// lying counts and chains, with missing names, with the invented default
// version), the version names of symbols, and an object with versioned
// symbol names from clang.
#include <gtest/gtest.h>

#include <set>

#include "elf_more_util.h"
#include "elf_test_reader.h"

namespace {

using elf_more::opened;
using elf_test::image_builder;

// A string table being built.
struct strings {
  std::string bytes = std::string(1, '\0');
  uint32_t add(const std::string &s) {
    const uint32_t at = static_cast<uint32_t>(bytes.size());
    bytes += s + '\0';
    return at;
  }
};

struct version_file {
  image_builder b{true, false};
  strings dynstr;
  std::string verdef, verneed, versym;
  uint32_t verdef_count = 0, verneed_count = 0;
  std::optional<uint64_t> verneed_size;
  std::vector<uint16_t> versions;  // one per dynamic symbol after the null one

  std::string w16(uint64_t v) { return b.word(v, 2); }
  std::string w32(uint64_t v) { return b.word(v, 4); }
  std::string def(unsigned ndx, unsigned cnt, uint32_t aux, uint32_t next) {
    return w16(1) + w16(ndx == 1 ? 1 : 0) + w16(ndx) + w16(cnt) + w32(0x1234) + w32(aux) +
           w32(next);
  }
  std::string defaux(uint32_t name, uint32_t next) { return w32(name) + w32(next); }
  std::string need(unsigned cnt, uint32_t file, uint32_t aux, uint32_t next) {
    return w16(1) + w16(cnt) + w32(file) + w32(aux) + w32(next);
  }
  std::string needaux(unsigned other, uint32_t name, uint32_t next) {
    return w32(0xabcdef) + w16(0) + w16(other) + w32(name) + w32(next);
  }

  std::string build() {
    b.hdr.type = ET_DYN;
    image_builder::section dynstr_s;
    dynstr_s.name = ".dynstr";
    dynstr_s.type = SHT_STRTAB;
    dynstr_s.flags = SHF_ALLOC;
    dynstr_s.contents = dynstr.bytes;
    const unsigned dynstr_index = b.add(dynstr_s);
    image_builder::section dynsym;
    dynsym.name = ".dynsym";
    dynsym.type = SHT_DYNSYM;
    dynsym.flags = SHF_ALLOC;
    dynsym.link = dynstr_index;
    dynsym.info = 1;
    dynsym.entsize = 24;
    dynsym.contents = std::string(24, '\0');
    for (std::size_t i = 0; i < versions.size(); ++i)
      dynsym.contents += w32(0) + std::string("\x12\0", 2) + w16(SHN_ABS & 0xffff) +
                         std::string(16, '\0');
    b.add(dynsym);
    image_builder::section vs;
    vs.name = ".gnu.version";
    vs.type = SHT_GNU_versym;
    vs.flags = SHF_ALLOC;
    vs.entsize = 2;
    vs.contents = versym.empty() ? w16(0) : versym;
    if (versym.empty())
      for (uint16_t v : versions) vs.contents += w16(v);
    b.add(vs);
    if (!verdef.empty()) {
      image_builder::section d;
      d.name = ".gnu.version_d";
      d.type = SHT_GNU_verdef;
      d.flags = SHF_ALLOC;
      d.link = dynstr_index;
      d.info = verdef_count;
      d.contents = verdef;
      b.add(d);
    }
    if (!verneed.empty()) {
      image_builder::section r;
      r.name = ".gnu.version_r";
      r.type = SHT_GNU_verneed;
      r.flags = SHF_ALLOC;
      r.link = dynstr_index;
      r.info = verneed_count;
      r.contents = verneed;
      r.size = verneed_size;
      b.add(r);
    }
    return b.build();
  }
};

class ElfVersions : public testing::Test {
 protected:
  elf_more::test_vectors vectors;
  zel_test::ScratchDir scratch;

  std::string write(const std::string &bytes) {
    const std::string path = scratch.file("v.so");
    zel_test::write_file(path, bytes);
    return path;
  }
};

// Definitions 1 (base) and 2, requirements from two files.
version_file good_file() {
  version_file f;
  const uint32_t soname = f.dynstr.add("libt.so"), vers2 = f.dynstr.add("VERS_2");
  const uint32_t libc = f.dynstr.add("libc.so.6"), glibc = f.dynstr.add("GLIBC_2.2.5");
  const uint32_t libm = f.dynstr.add("libm.so.6"), glibcm = f.dynstr.add("GLIBC_2.29");
  const uint32_t vers2b = f.dynstr.add("VERS_1");
  f.verdef = f.def(1, 1, 20, 28) + f.defaux(soname, 0) + f.def(2, 2, 20, 0) +
             f.defaux(vers2, 8) + f.defaux(vers2b, 0);
  f.verdef_count = 2;
  f.verneed = f.need(1, libc, 16, 32) + f.needaux(3, glibc, 0) + f.need(1, libm, 16, 0) +
              f.needaux(4, glibcm, 0);
  f.verneed_count = 2;
  f.versions = {1, 0x8002, 3, 4, 9, 0};
  return f;
}

TEST_F(ElfVersions, DefinitionsRequirementsAndSymbolNames) {
  opened o;
  elf_more::open_as(o, write(good_file().build()));
  ASSERT_TRUE(o.ok) << o.messages;
  const elf_more::symbol_table dyn = elf_more::read_symbols(o.azel, true);
  ASSERT_EQ(dyn.count, 6);
  const elf_obj_tdata *const tdata = elf_tdata(o.azel);
  ASSERT_EQ(tdata->cverdefs, 2u);
  ASSERT_EQ(tdata->cverrefs, 2u);
  EXPECT_STREQ(tdata->verdef[0].vd_nodename, "libt.so");
  EXPECT_EQ(tdata->verdef[0].vd_nextdef, &tdata->verdef[1]);
  EXPECT_STREQ(tdata->verdef[1].vd_nodename, "VERS_2");
  ASSERT_NE(tdata->verdef[1].vd_auxptr->vda_nextptr, nullptr);
  EXPECT_STREQ(tdata->verdef[1].vd_auxptr->vda_nextptr->vda_nodename, "VERS_1");
  EXPECT_STREQ(tdata->verref[0].vn_filename, "libc.so.6");
  EXPECT_EQ(tdata->verref[0].vn_nextref, &tdata->verref[1]);
  EXPECT_EQ(tdata->verref[1].vn_nextref, nullptr);
  EXPECT_STREQ(tdata->verref[1].vn_auxptr->vna_nodename, "GLIBC_2.29");

  struct Case {
    const char *version;
    bool hidden;
  };
  const Case want[] = {{"Base", false}, {"VERS_2", true}, {"GLIBC_2.2.5", false},
                       {"GLIBC_2.29", false}, {"", false}, {"", false}};
  for (long i = 0; i < dyn.count; ++i) {
    SCOPED_TRACE(i);
    bool hidden = false;
    const char *const v = _zel_elf_get_symbol_version_string(o.azel, dyn.storage[i], &hidden);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, want[i].version);
    EXPECT_EQ(hidden, want[i].hidden);
  }
}

// A file that only requires versions still names index 1 the base
// version and index 0 nothing; the version names are the file's facts,
// whether or not it defines versions itself.
TEST_F(ElfVersions, RequirementsOnly) {
  version_file f;
  const uint32_t libc = f.dynstr.add("libc.so.6"), glibc = f.dynstr.add("GLIBC_2.2.5");
  f.verneed = f.need(1, libc, 16, 0) + f.needaux(2, glibc, 0);
  f.verneed_count = 1;
  f.versions = {1, 0, 2};
  opened o;
  elf_more::open_as(o, write(f.build()));
  ASSERT_TRUE(o.ok) << o.messages;
  const elf_more::symbol_table dyn = elf_more::read_symbols(o.azel, true);
  ASSERT_EQ(dyn.count, 3);
  EXPECT_EQ(elf_tdata(o.azel)->cverdefs, 0u);
  const char *const want[] = {"Base", "", "GLIBC_2.2.5"};
  for (long i = 0; i < dyn.count; ++i) {
    SCOPED_TRACE(want[i]);
    bool hidden = true;
    EXPECT_STREQ(_zel_elf_get_symbol_version_string(o.azel, dyn.storage[i], &hidden), want[i]);
    EXPECT_FALSE(hidden);
  }
}

TEST_F(ElfVersions, InvalidTables) {
  struct Case {
    const char *name;
    version_file file;
    const char *message;
  };
  std::vector<Case> cases;
  {
    version_file f = good_file();
    f.verneed_count = 0;
    cases.push_back({"requirements with no entries", f, ".gnu.version_r invalid entry"});
  }
  {
    version_file f = good_file();
    f.verneed_size = 12;
    cases.push_back({"requirements smaller than an entry", f, ".gnu.version_r invalid entry"});
  }
  {
    version_file f = good_file();
    f.verneed.replace(12, 4, f.w32(1000));
    cases.push_back({"requirement chain past the end", f, ".gnu.version_r invalid entry"});
  }
  {
    version_file f = good_file();
    f.verneed_count = 0xffffffff;
    cases.push_back({"requirement count that cannot fit", f, ".gnu.version_r invalid entry"});
  }
  {
    version_file f = good_file();
    f.verneed.replace(16 + 8, 4, f.w32(100000));
    cases.push_back({"requirement name outside the strings", f, ".gnu.version_r invalid entry"});
  }
  {
    version_file f = good_file();
    f.verdef.replace(4, 2, f.w16(0));
    cases.push_back({"definition with index 0", f, ".gnu.version_d invalid entry"});
  }
  {
    version_file f = good_file();
    f.verdef.replace(6, 2, f.w16(0xffff));
    f.verdef.replace(12, 4, f.w32(0xfffffff0));
    cases.push_back({"auxiliary past the end", f, ".gnu.version_d invalid entry"});
  }
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    opened o;
    elf_more::open_as(o, write(c.file.build()));
    ASSERT_TRUE(o.ok) << o.messages;
    testing::internal::CaptureStderr();
    const elf_more::symbol_table dyn = elf_more::read_symbols(o.azel, true);
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(dyn.count, -1);
    EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
    EXPECT_EQ(zel_get_error(), zel_error_bad_value);
    const elf_obj_tdata *const tdata = elf_tdata(o.azel);
    if (std::string(c.message).find("_r") != std::string::npos) {
      EXPECT_EQ(tdata->verref, nullptr);
      EXPECT_EQ(tdata->cverrefs, 0u);
    } else {
      EXPECT_EQ(tdata->verdef, nullptr);
      EXPECT_EQ(tdata->cverdefs, 0u);
    }
  }
}

// Indices 1, 2 and 5: records 3 and 4 have no name and name as corrupt.
TEST_F(ElfVersions, SparseDefinitions) {
  version_file f;
  const uint32_t a = f.dynstr.add("libt.so"), b = f.dynstr.add("V2"), c = f.dynstr.add("V5");
  f.verdef = f.def(1, 1, 20, 28) + f.defaux(a, 0) + f.def(2, 1, 20, 28) + f.defaux(b, 0) +
             f.def(5, 1, 20, 0) + f.defaux(c, 0);
  f.verdef_count = 3;
  f.versions = {2, 3, 5};
  opened o;
  elf_more::open_as(o, write(f.build()));
  ASSERT_TRUE(o.ok);
  const elf_more::symbol_table dyn = elf_more::read_symbols(o.azel, true);
  ASSERT_EQ(dyn.count, 3);
  EXPECT_EQ(elf_tdata(o.azel)->cverdefs, 5u);
  EXPECT_EQ(elf_tdata(o.azel)->verdef[2].vd_nodename, nullptr);
  const char *const want[] = {"V2", "<corrupt>", "V5"};
  for (long i = 0; i < dyn.count; ++i) {
    bool hidden = false;
    EXPECT_STREQ(_zel_elf_get_symbol_version_string(o.azel, dyn.storage[i], &hidden), want[i]);
  }
}

TEST_F(ElfVersions, InventedDefaultVersion) {
  version_file f;
  const uint32_t libc = f.dynstr.add("libc.so.6"), glibc = f.dynstr.add("GLIBC_2.2.5");
  f.verneed = f.need(1, libc, 16, 0) + f.needaux(4, glibc, 0);
  f.verneed_count = 1;
  f.versions = {4};
  struct Case {
    const char *name;
    const char *soname;
    bool ok;
  };
  const Case cases[] = {{"with a soname", "libt.so.1", true}, {"without a soname", nullptr, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    opened o;
    elf_more::open_as(o, write(f.build()));
    ASSERT_TRUE(o.ok);
    elf_tdata(o.azel)->dt_name = c.soname;
    ASSERT_EQ(_zel_elf_slurp_version_tables(o.azel, true), c.ok);
    if (!c.ok) continue;
    const elf_obj_tdata *const tdata = elf_tdata(o.azel);
    ASSERT_EQ(tdata->cverdefs, 5u);
    EXPECT_STREQ(tdata->verdef[4].vd_nodename, "libt.so.1");
    EXPECT_EQ(tdata->verdef[4].vd_ndx, 5);
    EXPECT_STREQ(tdata->verdef[4].vd_auxptr->vda_nodename, "libt.so.1");
  }
}

TEST_F(ElfVersions, VersionCountMismatch) {
  version_file f = good_file();
  f.versym = f.w16(0) + f.w16(1);  // two entries for seven symbols
  opened o;
  elf_more::open_as(o, write(f.build()));
  ASSERT_TRUE(o.ok);
  testing::internal::CaptureStderr();
  const elf_more::symbol_table dyn = elf_more::read_symbols(o.azel, true);
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_EQ(dyn.count, 6);
  EXPECT_NE(messages.find("version count (2) does not match symbol count (7)"), std::string::npos)
      << messages;
  bool hidden = false;
  EXPECT_STREQ(_zel_elf_get_symbol_version_string(o.azel, dyn.storage[1], &hidden), "");
}

TEST_F(ElfVersions, SwapsRoundTrip) {
  opened o;
  elf_more::open_as(o, write(good_file().build()));
  ASSERT_TRUE(o.ok);
  Elf_Internal_Verneed n{1, 2, 3, 4, 5, nullptr, nullptr, nullptr, nullptr};
  Elf_External_Verneed xn;
  _zel_elf_swap_verneed_out(o.azel, &n, &xn);
  Elf_Internal_Verneed back{};
  _zel_elf_swap_verneed_in(o.azel, &xn, &back);
  EXPECT_EQ(back.vn_cnt, 2);
  EXPECT_EQ(back.vn_next, 5u);
  Elf_Internal_Vernaux a{0xdeadbeef, 2, 7, 9, 16, nullptr, nullptr};
  Elf_External_Vernaux xa;
  _zel_elf_swap_vernaux_out(o.azel, &a, &xa);
  Elf_Internal_Vernaux aback{};
  _zel_elf_swap_vernaux_in(o.azel, &xa, &aback);
  EXPECT_EQ(aback.vna_hash, 0xdeadbeefu);
  EXPECT_EQ(aback.vna_other, 7);
}

// Versioned names that the assembler gives in an object come through as
// names; the object has no version sections.
TEST_F(ElfVersions, SymverNamesInAnObject) {
  const std::string source = scratch.file("s.c");
  zel_test::write_file(source, R"(
int f1(void) { return 1; }
int f2(void) { return 2; }
__asm__(".symver f1,f@VERS_1");
__asm__(".symver f2,f@@VERS_2");
)");
  const std::string object = scratch.file("s.o");
  ASSERT_TRUE(elf_more::compile(source, object, "-m64 -fPIC"));
  opened o;
  elf_more::open_as(o, object);
  ASSERT_TRUE(o.ok);
  const elf_more::symbol_table table = elf_more::read_symbols(o.azel, false);
  std::set<std::string> names;
  for (long i = 0; i < table.count; ++i) names.insert(table.storage[i]->name);
  EXPECT_EQ(names.count("f@VERS_1"), 1u);
  EXPECT_EQ(names.count("f@@VERS_2"), 1u);
  bool hidden = false;
  EXPECT_EQ(_zel_elf_get_symbol_version_string(o.azel, table.storage[0], &hidden), nullptr);
}

}  // namespace
