// Archives read and written through toy target vectors whose archive slots
// are the library's generic archive operations and whose objects are a tiny
// text format ("TOY\n" then one "<class> <name>" line per symbol); the truth
// about every archive comes from a small reader of its own here.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "host_files.h"
#include "libquill/scratch_dir.h"
#include "zel.h"

namespace {

struct WriteOptions {
  bool map = true;
  bool thin = false;
  flagword flags = 0;
};
// The independent reader.
struct RefMember {
  std::string name;
  uint64_t header = 0;  // header position
  uint64_t data = 0;    // data position
  uint64_t size = 0;    // data size
  uint64_t nested = 0;  // thin: header position in a nested archive
};
struct RefMapEntry {
  std::string name;
  uint64_t offset = 0;
};
struct RefArchive {
  bool thin = false;
  std::string map_kind;  // "", "sysv", "sym64", "bsd"
  std::vector<RefMapEntry> map;
  std::vector<RefMember> members;
};
constexpr char TOY_MAGIC[] = "TOY\n";
constexpr std::size_t TOY_MAGIC_SIZE = sizeof TOY_MAGIC - 1;

// The whole contents of a file or member.
std::string contents_of(zel *azel) {
  std::string out;
  if (zel_seek(azel, 0, SEEK_SET) != 0) return out;
  char buf[4096];
  for (;;) {
    const zel_size_type got = zel_bread(buf, sizeof buf, azel);
    if (got == 0 || got == static_cast<zel_size_type>(-1)) break;
    out.append(buf, got);
    if (got < sizeof buf) break;
  }
  return out;
}

const zel_target *toy_object_p(zel *azel) {
  char magic[TOY_MAGIC_SIZE];
  if (zel_bread(magic, TOY_MAGIC_SIZE, azel) != TOY_MAGIC_SIZE ||
      std::memcmp(magic, TOY_MAGIC, TOY_MAGIC_SIZE) != 0) {
    zel_set_error(zel_error_wrong_format);
    return nullptr;
  }
  azel->flags |= HAS_SYMS;
  return azel->xvec;
}

struct ToySymbol {
  char kind;
  std::string name;
};

std::vector<ToySymbol> toy_symbols(zel *azel) {
  std::vector<ToySymbol> out;
  std::istringstream in(contents_of(azel).substr(TOY_MAGIC_SIZE));
  std::string line;
  while (std::getline(in, line))
    if (line.size() > 2) out.push_back({line[0], line.substr(2)});
  return out;
}

long toy_get_symtab_upper_bound(zel *azel) {
  return static_cast<long>((toy_symbols(azel).size() + 1) * sizeof(asymbol *));
}

long toy_canonicalize_symtab(zel *azel, asymbol **location) {
  const std::vector<ToySymbol> syms = toy_symbols(azel);
  for (std::size_t i = 0; i < syms.size(); ++i) {
    asymbol *const sym = static_cast<asymbol *>(zel_zalloc(azel, sizeof(asymbol)));
    char *const name = static_cast<char *>(zel_alloc(azel, syms[i].name.size() + 1));
    if (sym == nullptr || name == nullptr) return -1;
    std::memcpy(name, syms[i].name.c_str(), syms[i].name.size() + 1);
    sym->the_zel = azel;
    sym->name = name;
    switch (syms[i].kind) {
      case 'G':
        sym->flags = SYM_GLOBAL;
        sym->section = zel_abs_section_ptr;
        break;
      case 'W':
        sym->flags = SYM_WEAK;
        sym->section = zel_abs_section_ptr;
        break;
      case 'U':
        sym->flags = SYM_GLOBAL;
        sym->section = zel_und_section_ptr;
        break;
      case 'C':
        sym->flags = 0;
        sym->section = zel_com_section_ptr;
        break;
      default:
        sym->flags = SYM_LOCAL;
        sym->section = zel_abs_section_ptr;
        break;
    }
    location[i] = sym;
  }
  location[syms.size()] = nullptr;
  return static_cast<long>(syms.size());
}

zel_target make_toy(const char *name, bool bsd, bool big, bool sym64) {
  zel_target v = binary_vec;
  v.name = name;
  v.byteorder = big ? ZEL_ENDIAN_BIG : ZEL_ENDIAN_LITTLE;
  v.header_byteorder = v.byteorder;
  v.object_flags = HAS_SYMS;
  v.ar_pad_char = bsd ? ' ' : '/';
  v.ar_max_namelen = 15;
  v.match_priority = 1;
  v.zel_h_getx32 = big ? zel_getb32 : zel_getl32;
  v.zel_h_putx32 = big ? zel_putb32 : zel_putl32;
  v._zel_check_format[zel_object] = toy_object_p;
  v._zel_check_format[zel_archive] = zel_generic_archive_p;
  v._zel_set_format[zel_archive] = _zel_generic_mkarchive;
  v._zel_write_contents[zel_archive] = _zel_write_archive_contents;
  v._close_and_cleanup = _zel_archive_close_and_cleanup;
  v._zel_slurp_armap = zel_slurp_armap;
  v._zel_slurp_extended_name_table = _zel_slurp_extended_name_table;
  v._zel_construct_extended_name_table = bsd ? _zel_archive_bsd_construct_extended_name_table
                                             : _zel_archive_coff_construct_extended_name_table;
  v._zel_truncate_arname = bsd ? zel_bsd_truncate_arname : zel_dont_truncate_arname;
  v.write_armap = sym64 ? _zel_archive_64_bit_write_armap
                  : bsd ? bsd_write_armap
                        : coff_write_armap;
  v._zel_read_ar_hdr_fn = _zel_generic_read_ar_hdr;
  v._zel_write_ar_hdr_fn = _zel_generic_write_ar_hdr;
  v.openr_next_archived_file = zel_generic_openr_next_archived_file;
  v._zel_get_elt_at_index = _zel_generic_get_elt_at_index;
  v._zel_stat_arch_elt = zel_generic_stat_arch_elt;
  v._zel_update_armap_timestamp = bsd ? _zel_archive_bsd_update_armap_timestamp : zel_true<zel *>;
  v._zel_get_symtab_upper_bound = toy_get_symtab_upper_bound;
  v._zel_canonicalize_symtab = toy_canonicalize_symtab;
  return v;
}

uint64_t be(const std::string &b, std::size_t at, std::size_t width) {
  uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

uint64_t le32(const std::string &b, std::size_t at) {
  uint64_t v = 0;
  for (std::size_t i = 4; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

bool field_number(const std::string &field, uint64_t *out) {
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  if (i == field.size() || field[i] < '0' || field[i] > '9') return false;
  uint64_t v = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) v = v * 10 + (field[i] - '0');
  *out = v;
  return true;
}

const zel_target &toy_sysv_vec() {
  static const zel_target v = make_toy("toy-sysv", false, false, false);
  return v;
}
const zel_target &toy_bsd_vec() {
  static const zel_target v = make_toy("toy-bsd", true, false, false);
  return v;
}
const zel_target &toy_sym64_vec() {
  static const zel_target v = make_toy("toy-sym64", false, false, true);
  return v;
}

zel *open_with(const std::string &path, const zel_target &vec) {
  zel *const azel = zel_openr(path.c_str(), "binary");
  if (azel != nullptr) azel->xvec = &vec;
  return azel;
}

zel *open_archive(const std::string &path, const zel_target &vec) {
  zel *const azel = open_with(path, vec);
  if (azel == nullptr) return nullptr;
  if (!zel_check_format(azel, zel_archive)) {
    const zel_error_type error = zel_get_error();
    zel_close(azel);
    zel_set_error(error);
    return nullptr;
  }
  return azel;
}

bool write_archive(const std::string &path, const zel_target &vec,
                   const std::vector<zel *> &members, const WriteOptions &options) {
  zel *const out = zel_openw(path.c_str(), "binary");
  if (out == nullptr) return false;
  out->xvec = &vec;
  if (!zel_set_format(out, zel_archive)) return false;
  out->has_armap = options.map;
  out->is_thin_archive = options.thin;
  out->flags |= options.flags;
  for (std::size_t i = 0; i + 1 < members.size(); ++i) members[i]->archive_next = members[i + 1];
  if (!members.empty()) members.back()->archive_next = nullptr;
  zel_set_archive_head(out, members.empty() ? nullptr : members.front());
  return zel_close(out);
}

bool write_archive_of_files(const std::string &path, const zel_target &vec,
                            const std::vector<std::string> &files, const WriteOptions &options) {
  std::vector<zel *> members;
  bool ok = true;
  for (const std::string &file : files) {
    zel *const m = open_with(file, vec);
    if (m == nullptr) {
      ok = false;
      break;
    }
    members.push_back(m);
  }
  if (ok) ok = write_archive(path, vec, members, options);
  for (zel *m : members) zel_close(m);
  return ok;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string toy_object(const std::vector<std::string> &globals) {
  std::string out = TOY_MAGIC;
  for (const std::string &g : globals) out += "G " + g + "\n";
  out += "L local_thing\nU needed_elsewhere\n";
  return out;
}

std::string raw_header(const std::string &name, uint64_t size, const std::string &fmag = "`\n") {
  char buf[61];
  std::snprintf(buf, sizeof buf, "%-16.16s%-12s%-6s%-6s%-8s%-10llu%-2.2s", name.c_str(), "0", "0",
                "0", "644", static_cast<unsigned long long>(size), fmag.c_str());
  return std::string(buf, 60);
}

bool reference_read(const std::string &b, bool bsd_little_endian, RefArchive *out,
                    std::string *why) {
  *out = RefArchive{};
  if (b.size() < 8 || (b.compare(0, 8, "!<arch>\n") != 0 && b.compare(0, 8, "!<thin>\n") != 0)) {
    *why = "magic";
    return false;
  }
  out->thin = b.compare(0, 8, "!<thin>\n") == 0;
  std::string names;
  std::size_t pos = 8;
  bool first = true;
  while (pos < b.size()) {
    if (pos + 60 > b.size()) {
      *why = "truncated header at " + std::to_string(pos);
      return false;
    }
    const std::string name = b.substr(pos, 16);
    uint64_t size = 0;
    if (b.compare(pos + 58, 2, "`\n") != 0 || !field_number(b.substr(pos + 48, 10), &size)) {
      *why = "bad header at " + std::to_string(pos);
      return false;
    }
    const std::size_t data = pos + 60;
    const bool stored = !out->thin || (name[0] == '/' && (name[1] == ' ' || name[1] == '/' ||
                                                          name.compare(0, 7, "/SYM64/") == 0));
    if (stored && data + size > b.size()) {
      *why = "member past the end at " + std::to_string(pos);
      return false;
    }
    if (first && name == "/               ") {
      out->map_kind = "sysv";
      const uint64_t n = be(b, data, 4);
      std::size_t s = data + 4 + 4 * n;
      for (uint64_t i = 0; i < n; ++i) {
        const std::size_t e = b.find('\0', s);
        out->map.push_back({b.substr(s, e - s), be(b, data + 4 + 4 * i, 4)});
        s = e + 1;
      }
    } else if (first && name == "/SYM64/         ") {
      out->map_kind = "sym64";
      const uint64_t n = be(b, data, 8);
      std::size_t s = data + 8 + 8 * n;
      for (uint64_t i = 0; i < n; ++i) {
        const std::size_t e = b.find('\0', s);
        out->map.push_back({b.substr(s, e - s), be(b, data + 8 + 8 * i, 8)});
        s = e + 1;
      }
    } else if (first && name == "__.SYMDEF       ") {
      out->map_kind = "bsd";
      auto word = [&](std::size_t at) { return bsd_little_endian ? le32(b, at) : be(b, at, 4); };
      const uint64_t n = word(data) / 8;
      const std::size_t strings = data + 4 + 8 * n + 4;
      for (uint64_t i = 0; i < n; ++i) {
        const std::size_t at = strings + word(data + 4 + 8 * i);
        out->map.push_back({b.substr(at, b.find('\0', at) - at), word(data + 8 + 8 * i)});
      }
    } else if (name == "//              " || name == "ARFILENAMES/    ") {
      names = b.substr(data, size);
    } else {
      RefMember m;
      m.header = pos;
      m.data = data;
      m.size = size;
      if ((name[0] == '/' || name[0] == ' ') && name[1] >= '0' && name[1] <= '9' &&
          !names.empty()) {
        const uint64_t off = std::stoull(name.substr(1));
        std::size_t end = names.find('\n', off);
        if (off >= names.size() || end == std::string::npos) {
          *why = "long name past the table at " + std::to_string(pos);
          return false;
        }
        if (end > off && names[end - 1] == '/') --end;
        m.name = names.substr(off, end - off);
        const std::size_t colon = name.find(':');
        if (colon != std::string::npos) m.nested = std::stoull(name.substr(colon + 1));
      } else if (name.compare(0, 3, "#1/") == 0) {
        const uint64_t len = std::stoull(name.substr(3));
        m.name = b.substr(data, len);
        m.name = m.name.substr(0, m.name.find('\0'));
        m.data += len;
        m.size -= len;
      } else {
        std::size_t end = name.find('/');
        if (end == std::string::npos) end = name.find(' ');
        m.name = name.substr(0, end);
      }
      out->members.push_back(m);
    }
    first = false;
    pos = data + (stored ? size : 0);
    pos += pos & 1;
  }
  return true;
}

}  // namespace

namespace {

// Every member of an open archive, in order, all kept open.
std::vector<zel *> all_members(zel *archive) {
  std::vector<zel *> out;
  for (zel *m = zel_openr_next_archived_file(archive, nullptr); m != nullptr;
       m = zel_openr_next_archived_file(archive, m))
    out.push_back(m);
  return out;
}

std::vector<RefMapEntry> library_map(zel *archive) {
  std::vector<RefMapEntry> out;
  if (!archive->has_armap) return out;
  carsym *entry = nullptr;
  for (symindex i = zel_get_next_mapent(archive, ZEL_NO_MORE_SYMBOLS, &entry);
       i != ZEL_NO_MORE_SYMBOLS; i = zel_get_next_mapent(archive, i, &entry))
    out.push_back(
        {entry->name != nullptr ? entry->name : "", static_cast<uint64_t>(entry->file_offset)});
  return out;
}

// Checks an open archive against the independent reader's view of `bytes`:
// the same map, and members with the same names, positions and bytes.
void expect_matches_reference(zel *archive, const std::string &bytes, bool bsd_little = true) {
  RefArchive ref;
  std::string why;
  ASSERT_TRUE(reference_read(bytes, bsd_little, &ref, &why)) << why;
  EXPECT_EQ(archive->has_armap != 0, !ref.map_kind.empty());
  const std::vector<RefMapEntry> map = library_map(archive);
  ASSERT_EQ(map.size(), ref.map.size());
  for (std::size_t i = 0; i < map.size(); ++i) {
    EXPECT_EQ(map[i].name, ref.map[i].name) << i;
    EXPECT_EQ(map[i].offset, ref.map[i].offset) << i;
  }
  const std::vector<zel *> members = all_members(archive);
  EXPECT_EQ(zel_get_error(), zel_error_no_more_archived_files);
  ASSERT_EQ(members.size(), ref.members.size());
  std::string buf;
  for (std::size_t i = 0; i < members.size(); ++i) {
    SCOPED_TRACE(ref.members[i].name);
    zel *const m = members[i];
    if (!ref.thin) {
      EXPECT_EQ(std::string(m->filename), ref.members[i].name);
      EXPECT_EQ(m->origin, ref.members[i].data);
      buf.assign(ref.members[i].size, '\0');
      ASSERT_EQ(zel_seek(m, 0, SEEK_SET), 0);
      ASSERT_EQ(zel_bread(buf.data(), buf.size(), m), buf.size());
      EXPECT_TRUE(buf == bytes.substr(ref.members[i].data, ref.members[i].size));
      char extra;
      EXPECT_EQ(zel_bread(&extra, 1, m), 0u);
    }
    struct stat st;
    ASSERT_EQ(zel_stat_arch_elt(m, &st), 0);
    if (!ref.thin) EXPECT_EQ(static_cast<uint64_t>(st.st_size), ref.members[i].size);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The host's own static libraries.

TEST(ArchiveRead, HostStaticLibraries) {
  const std::string dir = "/usr/lib/x86_64-linux-gnu";
  std::vector<std::pair<uintmax_t, std::string>> archives;
  for (const std::string &path : host_platform::platform_files_in(dir)) {
    std::error_code ec;
    if (std::filesystem::path(path).extension() == ".a")
      archives.emplace_back(std::filesystem::file_size(path, ec), path);
  }
  host_platform::note_shortfall(archives.size(), 3, dir + " (archives)");
  std::sort(archives.rbegin(), archives.rend());
  std::vector<std::string> chosen = {dir + "/libc.a"};
  for (std::size_t i = 0; i < archives.size() && chosen.size() < 3; ++i)
    if (archives[i].second != chosen[0]) chosen.push_back(archives[i].second);

  for (const std::string &path : chosen) {
    SCOPED_TRACE(path);
    if (!std::filesystem::exists(path)) continue;
    const std::string bytes = read_file(path);
    zel *const archive = open_archive(path, toy_sysv_vec());
    ASSERT_NE(archive, nullptr) << zel_errmsg(zel_get_error());
    EXPECT_TRUE(archive->has_armap);
    expect_matches_reference(archive, bytes);
    // Members found through the map are the members found by walking.
    const artdata *const ardata = zel_ardata(archive);
    for (symindex i = 0; i < ardata->symdef_count; i += ardata->symdef_count / 16 + 1) {
      zel *const m = zel_get_elt_at_index(archive, i);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m, _zel_get_elt_at_filepos(archive, ardata->symdefs[i].file_offset));
    }
    EXPECT_TRUE(zel_close(archive));
  }
}

// ---------------------------------------------------------------------------
// Writing and reading back.

struct RoundTripCase {
  const char *name;
  const zel_target &(*vec)();
  bool bsd;
  const char *map_kind;
  std::vector<std::string> files;
};

TEST(ArchiveWrite, RoundTripsWithMap) {
  const std::vector<std::string> names = {"a.o", "fifteen_chars.o", "sixteen_chars.oo",
                                          "a_much_longer_member_name.o", "odd.o"};
  const RoundTripCase cases[] = {
      {"System V", toy_sysv_vec, false, "sysv", names},
      {"BSD", toy_bsd_vec, true, "bsd", names},
      {"64-bit map", toy_sym64_vec, false, "sym64", names},
  };
  for (const RoundTripCase &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::vector<std::string> files;
    std::map<std::string, std::vector<std::string>> globals;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      const std::string &f = c.files[i];
      globals[f] = {"sym_" + std::to_string(i) + "_a", "s" + std::to_string(i)};
      std::string body = toy_object(globals[f]);
      if (f == "odd.o" && body.size() % 2 == 0) body += "X";
      files.push_back(dir.write(f, body));
    }
    const std::string out = dir.file("lib.a");
    ASSERT_TRUE(write_archive_of_files(out, c.vec(), files, {})) << zel_errmsg(zel_get_error());
    const std::string bytes = read_file(out);

    RefArchive ref;
    std::string why;
    ASSERT_TRUE(reference_read(bytes, true, &ref, &why)) << why;
    EXPECT_EQ(ref.map_kind, c.map_kind);
    ASSERT_EQ(ref.members.size(), c.files.size());
    // Every global of every member, in member order, names that member's header.
    std::size_t k = 0;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      EXPECT_EQ(ref.members[i].name, c.files[i]);
      EXPECT_EQ(bytes.substr(ref.members[i].data, ref.members[i].size), read_file(files[i]));
      for (const std::string &g : globals[c.files[i]]) {
        ASSERT_LT(k, ref.map.size());
        EXPECT_EQ(ref.map[k].name, g);
        EXPECT_EQ(ref.map[k].offset, ref.members[i].header);
        ++k;
      }
    }
    EXPECT_EQ(k, ref.map.size());

    zel *const archive = open_archive(out, c.vec());
    ASSERT_NE(archive, nullptr) << zel_errmsg(zel_get_error());
    expect_matches_reference(archive, bytes);
    EXPECT_TRUE(zel_close(archive));

    // An archive written from the members of this one is the same archive.
    zel *const again = open_archive(out, c.vec());
    ASSERT_NE(again, nullptr);
    const std::string copy = dir.file("copy.a");
    ASSERT_TRUE(
        write_archive(copy, c.vec(), all_members(again), {.flags = ZEL_DETERMINISTIC_OUTPUT}));
    EXPECT_TRUE(zel_close(again));
    RefArchive ref_copy;
    ASSERT_TRUE(reference_read(read_file(copy), true, &ref_copy, &why)) << why;
    ASSERT_EQ(ref_copy.members.size(), ref.members.size());
    ASSERT_EQ(ref_copy.map.size(), ref.map.size());
    for (std::size_t i = 0; i < ref.members.size(); ++i) {
      EXPECT_EQ(ref_copy.members[i].name, ref.members[i].name);
      EXPECT_EQ(read_file(copy).substr(ref_copy.members[i].data, ref_copy.members[i].size),
                bytes.substr(ref.members[i].data, ref.members[i].size));
    }
  }
}

std::string header_at(const std::string &bytes, std::size_t pos) { return bytes.substr(pos, 60); }

TEST(ArchiveWrite, MemberNamesInHeaders) {
  struct Case {
    const char *name;
    const zel_target &(*vec)();
    flagword flags;
    const char *member;
    const char *expected_name_field;
    const char *expected_table;  // "" for none
  } cases[] = {
      {"15 characters fit with the pad", toy_sysv_vec, 0, "fifteen_chars.o", "fifteen_chars.o/",
       ""},
      {"16 characters go to the table", toy_sysv_vec, 0, "sixteen_chars.oo", "/0              ",
       "sixteen_chars.oo/\n"},
      {"traditional format cuts", toy_sysv_vec, ZEL_TRADITIONAL_FORMAT, "sixteen_chars.oo",
       "sixteen_chars.o/", ""},
      {"BSD short name", toy_bsd_vec, 0, "a.o", "a.o             ", ""},
      {"BSD long name", toy_bsd_vec, 0, "sixteen_chars.oo", " 0              ",
       "sixteen_chars.oo\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string file = dir.write(c.member, "plain data, not an object\n");
    const std::string out = dir.file("lib.a");
    ASSERT_TRUE(write_archive_of_files(out, c.vec(), {file}, {.map = true, .flags = c.flags}));
    const std::string bytes = read_file(out);
    // Members that are no objects get no map even when one is asked for.
    std::size_t pos = 8;
    if (*c.expected_table != '\0') {
      const std::string table = c.expected_table;
      const std::string table_name = c.vec == toy_bsd_vec ? "ARFILENAMES/    " : "//              ";
      EXPECT_EQ(bytes.substr(pos, 16), table_name);
      EXPECT_EQ(bytes.substr(pos + 60, table.size()), table);
      pos += 60 + table.size() + (table.size() & 1);
    }
    EXPECT_EQ(bytes.substr(pos, 16), c.expected_name_field);
    zel *const archive = open_archive(out, c.vec());
    ASSERT_NE(archive, nullptr);
    EXPECT_FALSE(archive->has_armap);
    zel *const m = zel_openr_next_archived_file(archive, nullptr);
    ASSERT_NE(m, nullptr);
    const std::string expected_name =
        (c.flags & ZEL_TRADITIONAL_FORMAT) != 0 ? std::string(c.member, 15) : c.member;
    EXPECT_EQ(std::string(m->filename), expected_name);
    EXPECT_TRUE(zel_close(archive));
  }
}

TEST(ArchiveWrite, DeterministicOutput) {
  const zel_target &(*vecs[])() = {toy_sysv_vec, toy_bsd_vec, toy_sym64_vec};
  for (auto vec : vecs) {
    SCOPED_TRACE(vec().name);
    ScratchDir dir;
    const std::string a = dir.write("a.o", toy_object({"alpha"}));
    const std::string b = dir.write("b.o", toy_object({"beta", "gamma"}));
    chmod(a.c_str(), 0755);
    const WriteOptions det{.map = true, .flags = ZEL_DETERMINISTIC_OUTPUT};
    ASSERT_TRUE(write_archive_of_files(dir.file("one.a"), vec(), {a, b}, det));
    sleep(1);
    ASSERT_TRUE(write_archive_of_files(dir.file("two.a"), vec(), {a, b}, det));
    const std::string bytes = read_file(dir.file("one.a"));
    EXPECT_EQ(bytes, read_file(dir.file("two.a")));
    RefArchive ref;
    std::string why;
    ASSERT_TRUE(reference_read(bytes, true, &ref, &why)) << why;
    // The map's header, then each member's: dates, owners and groups 0.
    EXPECT_EQ(bytes.substr(8 + 16, 12), "0           ");
    for (const RefMember &m : ref.members) {
      const std::string h = header_at(bytes, m.header);
      EXPECT_EQ(h.substr(16, 12), "0           ");
      EXPECT_EQ(h.substr(28, 6), "0     ");
      EXPECT_EQ(h.substr(34, 6), "0     ");
      EXPECT_EQ(h.substr(40, 8), "644     ");
    }
  }
}

TEST(ArchiveWrite, MapSizesAndPadding) {
  ScratchDir dir;
  // Names "abc" and "de": 7 bytes with their zero bytes.
  const std::string obj = dir.write("x.o", toy_object({"abc", "de"}));
  struct Case {
    const char *name;
    const zel_target &(*vec)();
    uint64_t map_size;
  } cases[] = {
      {"System V: 4 + 2 x 4 + 7, padded to even", toy_sysv_vec, 20},
      {"64-bit: 8 + 2 x 8 + 7, padded to a multiple of 8", toy_sym64_vec, 32},
      {"BSD: 4 + 2 x 8 + 4 + 8", toy_bsd_vec, 32},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.file(std::string(c.vec().name) + ".a");
    ASSERT_TRUE(write_archive_of_files(out, c.vec(), {obj}, {}));
    const std::string bytes = read_file(out);
    EXPECT_EQ(std::stoull(bytes.substr(8 + 48, 10)), c.map_size);
    const std::string map = bytes.substr(8 + 60, c.map_size);
    EXPECT_EQ(map.back(), '\0');
    // The first member follows the map.
    RefArchive ref;
    std::string why;
    ASSERT_TRUE(reference_read(bytes, true, &ref, &why)) << why;
    ASSERT_EQ(ref.members.size(), 1u);
    EXPECT_EQ(ref.members[0].header, 8 + 60 + c.map_size);
  }
}

// ---------------------------------------------------------------------------
// Hand-made archives: edge cases and bad input.

std::string member(const std::string &name, const std::string &data) {
  std::string out = raw_header(name, data.size()) + data;
  if (data.size() % 2 != 0) out += "\n";
  return out;
}

std::string be32(uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(v >> (24 - 8 * i));
  return out;
}

std::string le32s(uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(v >> (8 * i));
  return out;
}

TEST(ArchiveRead, HandMadeArchives) {
  const std::string magic = "!<arch>\n";
  const std::string table = "twelve_chars/\n";  // 12 name characters, 14 bytes
  struct Case {
    const char *name;
    std::string bytes;
    bool recognised;
    std::vector<std::string> members;  // names reached by walking
    zel_error_type walk_end;           // error when the walk stops
    std::string first_contents = "";
  } cases[] = {
      {"only the magic", magic, true, {}, zel_error_no_more_archived_files},
      {"a 7-byte member is padded",
       magic + member("seven/", "1234567") + member("next/", "ab"),
       true,
       {"seven", "next"},
       zel_error_no_more_archived_files,
       "1234567"},
      {"BSD 4.4 name of 20 bytes in 100",
       magic + raw_header("#1/20", 100) + std::string("name_of_twenty_bytes") +
           std::string(80, 'x'),
       true,
       {"name_of_twenty_bytes"},
       zel_error_no_more_archived_files,
       std::string(80, 'x')},
      {"BSD 4.4 name that only begins like the map's",
       magic + raw_header("#1/12", 16) + std::string("__.SYMDEFx.o") + "data",
       true,
       {"__.SYMDEFx.o"},
       zel_error_no_more_archived_files,
       "data"},
      {"long name at offset 0",
       magic + member("//", table) + member("/0", "data"),
       true,
       {"twelve_chars"},
       zel_error_no_more_archived_files,
       "data"},
      {"long name past the table",
       magic + member("//", table) + member("/14", "data"),
       true,
       {},
       zel_error_malformed_archive},
      {"long name offset unreadable",
       magic + member("//", table) + member("/x", "data"),
       true,
       {},
       zel_error_malformed_archive},
      {"truncated header",
       magic + raw_header("a/", 4).substr(0, 30),
       true,
       {},
       zel_error_no_more_archived_files},
      {"bad header end",
       magic + raw_header("a/", 2, "XY") + "ab",
       true,
       {},
       zel_error_malformed_archive},
      {"size that is no number",
       magic + raw_header("a/", 2).replace(48, 10, "abcdefghij") + "ab",
       true,
       {},
       zel_error_malformed_archive},
      {"member past the end",
       magic + raw_header("a/", 1000) + "short",
       true,
       {},
       zel_error_malformed_archive},
      {"BSD 4.4 name longer than its member",
       magic + raw_header("#1/50", 10) + "0123456789",
       true,
       {},
       zel_error_malformed_archive},
      {"PE library with two maps",
       magic + member("/", be32(0)) + member("/", "second") + member("obj/", "zz"),
       true,
       {"obj"},
       zel_error_no_more_archived_files,
       "zz"},
      {"map count beyond the map",
       magic + member("/", be32(1000) + be32(8)) + member("a/", "x"),
       false,
       {},
       zel_error_no_error},
      {"map pointing outside the file",
       magic + member("/", be32(1) + be32(100000) + "sym" + std::string(1, '\0')) +
           member("a/", "x"),
       false,
       {},
       zel_error_no_error},
      {"long-name table past the end",
       magic + raw_header("//", 5000) + "abc",
       false,
       {},
       zel_error_no_error},
      {"BSD map in the other byte order",
       magic + member("__.SYMDEF", be32(8) + be32(0) + be32(76) + be32(2) + std::string("s\0", 2)) +
           member("a.o", "x"),
       false,
       {},
       zel_error_no_error},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.write("in.a", c.bytes);
    zel *const archive = open_archive(path, c.name == std::string("BSD map in the other byte order")
                                                ? toy_bsd_vec()
                                                : toy_sysv_vec());
    if (!c.recognised) {
      // Another configured vector with archive support may still take the
      // file; the vector under test must not.
      if (archive != nullptr) {
        EXPECT_NE(archive->xvec->name, std::string(c.name == std::string("BSD map in the other byte order")
                                                       ? toy_bsd_vec().name
                                                       : toy_sysv_vec().name));
        zel_close(archive);
      }
      continue;
    }
    ASSERT_NE(archive, nullptr) << zel_errmsg(zel_get_error());
    std::vector<std::string> names;
    std::string first;
    zel *m = nullptr;
    while ((m = zel_openr_next_archived_file(archive, m)) != nullptr) {
      if (names.empty()) {
        struct stat st;
        ASSERT_EQ(zel_stat_arch_elt(m, &st), 0);
        first.assign(static_cast<std::size_t>(st.st_size), '\0');
        EXPECT_EQ(zel_bread(first.data(), first.size(), m), first.size());
      }
      names.push_back(m->filename);
    }
    EXPECT_EQ(zel_get_error(), c.walk_end);
    EXPECT_EQ(names, c.members);
    EXPECT_EQ(first, c.first_contents);
    EXPECT_TRUE(zel_close(archive));
  }
}

TEST(ArchiveRead, MapsOfEveryKind) {
  const std::string magic = "!<arch>\n";
  const std::string obj = member("a.o/", "xy");
  struct Case {
    const char *name;
    const zel_target &(*vec)();
    std::string map_member;
    std::vector<std::string> names;  // "" for an entry without a name
  } cases[] = {
      {"System V strings that end early",
       toy_sysv_vec,
       member("/", be32(3) + be32(88) + be32(88) + be32(88) + std::string("one\0", 4)),
       {"one", "", ""}},
      {"BSD in header byte order",
       toy_bsd_vec,
       member("__.SYMDEF", le32s(16) + le32s(0) + le32s(100) + le32s(4) + le32s(100) + le32s(8) +
                               std::string("one\0two\0", 8)),
       {"one", "two"}},
      {"BSD 4.4 named map",
       toy_bsd_vec,
       raw_header("#1/20", 40) + std::string("__.SYMDEF SORTED\0\0\0\0", 20) + le32s(8) + le32s(0) +
           le32s(108) + le32s(4) + std::string("one\0", 4),
       {"one"}},
      {"BSD 4.4 name of another length",
       toy_bsd_vec,
       raw_header("#1/12", 32) + std::string("__.SYMDEF\0\0\0", 12) + le32s(8) + le32s(0) +
           le32s(100) + le32s(4) + std::string("one\0", 4),
       {"one"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.write("in.a", magic + c.map_member + obj);
    zel *const archive = open_archive(path, c.vec());
    ASSERT_NE(archive, nullptr) << zel_errmsg(zel_get_error());
    ASSERT_TRUE(archive->has_armap);
    const artdata *const ardata = zel_ardata(archive);
    ASSERT_EQ(ardata->symdef_count, c.names.size());
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      const char *const name = ardata->symdefs[i].name;
      EXPECT_EQ(name != nullptr ? std::string(name) : std::string(), c.names[i]) << i;
      zel *const m = zel_get_elt_at_index(archive, i);
      ASSERT_NE(m, nullptr);
      EXPECT_STREQ(m->filename, "a.o");
    }
    EXPECT_TRUE(zel_close(archive));
  }
}

TEST(ArchiveRead, InvalidOperations) {
  ScratchDir dir;
  const std::string path = dir.write("plain", "not an archive at all\n");
  zel *const plain = open_with(path, toy_sysv_vec());
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(zel_check_format(plain, zel_archive));
  EXPECT_EQ(zel_openr_next_archived_file(plain, nullptr), nullptr);
  EXPECT_EQ(zel_get_error(), zel_error_invalid_operation);
  EXPECT_TRUE(zel_close(plain));

  const std::string empty = dir.write("empty.a", "!<arch>\n");
  zel *const archive = open_archive(empty, toy_sysv_vec());
  ASSERT_NE(archive, nullptr);
  carsym *entry = nullptr;
  EXPECT_EQ(zel_get_next_mapent(archive, ZEL_NO_MORE_SYMBOLS, &entry), ZEL_NO_MORE_SYMBOLS);
  EXPECT_EQ(zel_get_error(), zel_error_invalid_operation);
  EXPECT_TRUE(zel_close(archive));
}

TEST(ArchiveRead, MemberStatus) {
  ScratchDir dir;
  const std::string path =
      dir.write("in.a", "!<arch>\n" + member("a/", "abc") + member("//", "x/\n"));
  zel *const archive = open_archive(path, toy_sysv_vec());
  ASSERT_NE(archive, nullptr);
  zel *const m = zel_openr_next_archived_file(archive, nullptr);
  ASSERT_NE(m, nullptr);
  struct stat st;
  ASSERT_EQ(zel_stat_arch_elt(m, &st), 0);
  EXPECT_EQ(st.st_mode, 0644u);
  EXPECT_EQ(st.st_size, 3);
  EXPECT_EQ(st.st_mtime, 0);
  EXPECT_TRUE(zel_close(archive));
}

// ---------------------------------------------------------------------------
// Thin and nested archives.

// Runs the rest of a test in another directory.
class InDirectory {
 public:
  explicit InDirectory(const std::string &dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

TEST(ThinArchive, WrittenAndRead) {
  ScratchDir dir;
  InDirectory here(dir.path());
  std::filesystem::create_directory("sub");
  const std::vector<std::string> files = {"sub/one.o", "two_with_a_long_name.o"};
  write_file(files[0], toy_object({"one"}));
  write_file(files[1], toy_object({"two"}));
  const std::string out = "thin.a";
  ASSERT_TRUE(write_archive_of_files(out, toy_sysv_vec(), files, {.map = true, .thin = true}));
  const std::string bytes = read_file(out);
  RefArchive ref;
  std::string why;
  ASSERT_TRUE(reference_read(bytes, true, &ref, &why)) << why;
  ASSERT_TRUE(ref.thin);
  ASSERT_EQ(ref.members.size(), 2u);
  // Paths relative to the archive's directory; only headers are stored.
  EXPECT_EQ(ref.members[0].name, "sub/one.o");
  EXPECT_EQ(ref.members[1].name, "two_with_a_long_name.o");
  EXPECT_EQ(ref.members[1].header, ref.members[0].header + 60);
  ASSERT_EQ(ref.map.size(), 2u);
  EXPECT_EQ(ref.map[0].offset, ref.members[0].header);
  EXPECT_EQ(ref.map[1].offset, ref.members[1].header);

  zel *const archive = open_archive(out, toy_sysv_vec());
  ASSERT_NE(archive, nullptr) << zel_errmsg(zel_get_error());
  const std::vector<zel *> members = all_members(archive);
  ASSERT_EQ(members.size(), 2u);
  for (std::size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(std::filesystem::canonical(members[i]->filename),
              std::filesystem::canonical(files[i]));
    const std::string want = read_file(files[i]);
    std::string got(want.size(), '\0');
    ASSERT_EQ(zel_seek(members[i], 0, SEEK_SET), 0);
    EXPECT_EQ(zel_bread(got.data(), got.size(), members[i]), got.size());
    EXPECT_EQ(got, want);
  }
  EXPECT_TRUE(zel_close(archive));
}

TEST(ThinArchive, MembersOfANormalArchive) {
  ScratchDir dir;
  InDirectory here(dir.path());
  const std::vector<std::string> files = {"a.o", "b.o"};
  write_file(files[0], toy_object({"a"}));
  write_file(files[1], toy_object({"b"}));
  const std::string normal = "normal.a";
  ASSERT_TRUE(write_archive_of_files(normal, toy_sysv_vec(), files, {}));
  zel *const source = open_archive(normal, toy_sysv_vec());
  ASSERT_NE(source, nullptr);
  const std::string thin = "thin.a";
  ASSERT_TRUE(
      write_archive(thin, toy_sysv_vec(), all_members(source), {.map = false, .thin = true}));
  EXPECT_TRUE(zel_close(source));

  RefArchive ref_normal;
  RefArchive ref_thin;
  std::string why;
  ASSERT_TRUE(reference_read(read_file(normal), true, &ref_normal, &why)) << why;
  ASSERT_TRUE(reference_read(read_file(thin), true, &ref_thin, &why)) << why;
  ASSERT_EQ(ref_thin.members.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // Both name the normal archive (one table entry) and the header there.
    EXPECT_EQ(ref_thin.members[i].name, "normal.a");
    EXPECT_EQ(ref_thin.members[i].nested, ref_normal.members[i].header);
  }
  zel *const archive = open_archive(thin, toy_sysv_vec());
  ASSERT_NE(archive, nullptr);
  const std::vector<zel *> members = all_members(archive);
  ASSERT_EQ(members.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string want = read_file(files[i]);
    std::string got(want.size(), '\0');
    ASSERT_EQ(zel_seek(members[i], 0, SEEK_SET), 0);
    EXPECT_EQ(zel_bread(got.data(), got.size(), members[i]), got.size());
    EXPECT_EQ(got, want);
  }
  ASSERT_NE(archive->nested_archives, nullptr);
  EXPECT_EQ(archive->nested_archives->archive_next, nullptr);
  EXPECT_TRUE(zel_close(archive));
}

// A thin archive at `path` whose one member names `target` (with a nested
// header position when `nested` is not 0).
std::string thin_naming(const std::string &target, uint64_t nested) {
  const std::string table = target + "/\n";
  std::string name = "/0";
  if (nested != 0) name += ":" + std::to_string(nested);
  return "!<thin>\n" + member("//", table) + raw_header(name, 4);
}

TEST(ThinArchive, RefusesLoopsAndOddFiles) {
  ScratchDir dir;
  const std::string self = dir.file("self.a");
  const std::string other = dir.file("other.a");
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink(self.c_str(), dir.file("alias.a").c_str()), 0);
  struct Case {
    const char *name;
    std::string self_bytes;
    std::string other_bytes;
  } cases[] = {
      {"names itself", thin_naming("self.a", 8), ""},
      {"names itself by another spelling", thin_naming("./self.a", 8), ""},
      {"names itself through a link", thin_naming("alias.a", 8), ""},
      {"names itself as a plain member", thin_naming("alias.a", 0), ""},
      {"two archives naming each other", thin_naming("other.a", 8), thin_naming("self.a", 8)},
      {"a FIFO", thin_naming("fifo", 0), ""},
      {"a directory", thin_naming(".", 0), ""},
      {"a missing file", thin_naming("missing.o", 0), ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(self, c.self_bytes);
    write_file(other, c.other_bytes);
    zel *const archive = open_archive(self, toy_sysv_vec());
    ASSERT_NE(archive, nullptr) << zel_errmsg(zel_get_error());
    EXPECT_EQ(zel_openr_next_archived_file(archive, nullptr), nullptr);
    EXPECT_EQ(zel_get_error(), zel_error_malformed_archive);
    EXPECT_TRUE(zel_close(archive));
  }
}

TEST(NestedArchive, ArchiveAsMember) {
  ScratchDir dir;
  const std::string inner = dir.file("inner.a");
  ASSERT_TRUE(
      write_archive_of_files(inner, toy_sysv_vec(), {dir.write("x.o", toy_object({"x"}))}, {}));
  const std::string outer = dir.file("outer.a");
  ASSERT_TRUE(write_archive_of_files(outer, toy_sysv_vec(),
                                     {dir.write("y.o", toy_object({"y"})), inner}, {}));
  zel *const archive = open_archive(outer, toy_sysv_vec());
  ASSERT_NE(archive, nullptr);
  const std::vector<zel *> members = all_members(archive);
  ASSERT_EQ(members.size(), 2u);
  zel *const nested = members[1];
  ASSERT_TRUE(zel_check_format(nested, zel_archive));
  EXPECT_TRUE(nested->has_armap);
  zel *const x = zel_openr_next_archived_file(nested, nullptr);
  ASSERT_NE(x, nullptr);
  EXPECT_STREQ(x->filename, "x.o");
  const std::string want = toy_object({"x"});
  std::string got(want.size(), '\0');
  ASSERT_EQ(zel_seek(x, 0, SEEK_SET), 0);
  EXPECT_EQ(zel_bread(got.data(), got.size(), x), got.size());
  EXPECT_EQ(got, want);
  EXPECT_EQ(zel_openr_next_archived_file(nested, x), nullptr);
  EXPECT_TRUE(zel_close(archive));
}

// Members read with BSD 4.4 names keep their data and get headers that say
// what is written; the maps of both styles point at those headers.
TEST(ArchiveWrite, CarriedOverBsd44Members) {
  ScratchDir dir;
  const std::string one = toy_object({"first_symbol"});
  const std::string two = toy_object({"second_symbol"}) + "padding to odd length";
  const std::string source = dir.write(
      "bsd44.a", "!<arch>\n" + raw_header("#1/24", 24 + one.size()) +
                     std::string("a_rather_long_name_1.o\0\0", 24) + one +
                     (one.size() % 2 ? "\n" : "") + raw_header("#1/8", 8 + two.size()) +
                     std::string("b.o\0\0\0\0\0", 8) + two + (two.size() % 2 ? "\n" : ""));
  const zel_target &(*vecs[])() = {toy_sysv_vec, toy_bsd_vec};
  for (auto vec : vecs) {
    SCOPED_TRACE(vec().name);
    zel *const archive = open_archive(source, vec());
    ASSERT_NE(archive, nullptr) << zel_errmsg(zel_get_error());
    const std::string out = dir.file(std::string("out-") + vec().name + ".a");
    ASSERT_TRUE(write_archive(out, vec(), all_members(archive), {})) << zel_errmsg(zel_get_error());
    EXPECT_TRUE(zel_close(archive));
    const std::string bytes = read_file(out);
    RefArchive ref;
    std::string why;
    ASSERT_TRUE(reference_read(bytes, true, &ref, &why)) << why;
    ASSERT_EQ(ref.members.size(), 2u);
    EXPECT_EQ(ref.members[0].name, "a_rather_long_name_1.o");
    EXPECT_EQ(ref.members[1].name, "b.o");
    EXPECT_EQ(bytes.substr(ref.members[0].data, ref.members[0].size), one);
    EXPECT_EQ(bytes.substr(ref.members[1].data, ref.members[1].size), two);
    ASSERT_EQ(ref.map.size(), 2u);
    EXPECT_EQ(ref.map[0].offset, ref.members[0].header);
    EXPECT_EQ(ref.map[1].offset, ref.members[1].header);
  }
}

// ---------------------------------------------------------------------------
// Thousands of members, all open, under a small open-file limit.  The cache's
// limit is fixed at its first use, so this runs in a fresh process of this
// same program.

constexpr char CHILD_DIR_VARIABLE[] = "ZEL_ARCHIVE_TEST_CHILD_DIR";
constexpr int MANY_MEMBERS = 2500;
constexpr rlim_t SMALL_FILE_LIMIT = 64;

TEST(ArchiveCacheLimit, ChildWalksThousandsOfMembers) {
  const char *const dir = std::getenv(CHILD_DIR_VARIABLE);
  if (dir == nullptr) GTEST_SKIP() << "run by ArchiveCacheLimit.ThousandsOfOpenMembers";
  const struct rlimit limit = {SMALL_FILE_LIMIT, SMALL_FILE_LIMIT};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  const std::string base = dir;
  std::vector<std::string> files;
  for (int i = 0; i < MANY_MEMBERS; ++i) files.push_back(base + "/m" + std::to_string(i) + ".o");
  for (const bool thin : {true, false}) {
    SCOPED_TRACE(thin ? "thin" : "normal");
    const std::string out = base + (thin ? "/thin.a" : "/normal.a");
    ASSERT_TRUE(write_archive_of_files(out, toy_sysv_vec(), files, {.map = true, .thin = thin}))
        << zel_errmsg(zel_get_error());
    zel *const archive = open_archive(out, toy_sysv_vec());
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(zel_ardata(archive)->symdef_count, static_cast<symindex>(MANY_MEMBERS));
    const std::vector<zel *> members = all_members(archive);
    ASSERT_EQ(members.size(), static_cast<std::size_t>(MANY_MEMBERS));
    // Read them back in another order than they were opened.
    for (int i = MANY_MEMBERS - 1; i >= 0; i -= 7) {
      const std::string want = toy_object({"sym" + std::to_string(i)});
      std::string got(want.size(), '\0');
      ASSERT_EQ(zel_seek(members[i], 0, SEEK_SET), 0);
      ASSERT_EQ(zel_bread(got.data(), got.size(), members[i]), got.size()) << i;
      EXPECT_EQ(got, want);
    }
    EXPECT_TRUE(zel_close(archive));
  }
}

TEST(ArchiveCacheLimit, ThousandsOfOpenMembers) {
  if (std::getenv(CHILD_DIR_VARIABLE) != nullptr) GTEST_SKIP();
  ScratchDir dir;
  for (int i = 0; i < MANY_MEMBERS; ++i)
    write_file(dir.file("m" + std::to_string(i) + ".o"), toy_object({"sym" + std::to_string(i)}));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv(CHILD_DIR_VARIABLE, dir.path().c_str(), 1);
    execl("/proc/self/exe", "archive_test",
          "--gtest_filter=ArchiveCacheLimit.ChildWalksThousandsOfMembers", nullptr);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// With a defaulted target the recogniser looks at the first member of an
// archive with a map, and lets it go again.
TEST(ArchiveRead, DefaultedTargetLooksAtFirstMember) {
  ScratchDir dir;
  const std::string out = dir.file("lib.a");
  ASSERT_TRUE(write_archive_of_files(
      out, toy_sysv_vec(),
      {dir.write("a.o", toy_object({"a"})), dir.write("b.o", toy_object({"b"}))}, {}));
  zel *const archive = open_with(out, toy_sysv_vec());
  ASSERT_NE(archive, nullptr);
  archive->target_defaulted = 1;
  archive->format = zel_archive;
  EXPECT_EQ(zel_generic_archive_p(archive), &toy_sysv_vec());
  EXPECT_NE(zel_get_error(), zel_error_wrong_object_format);
  EXPECT_TRUE(archive->has_armap);
  EXPECT_EQ(zel_ardata(archive)->cache, nullptr);
  EXPECT_EQ(all_members(archive).size(), 2u);
  EXPECT_TRUE(zel_close(archive));
}
