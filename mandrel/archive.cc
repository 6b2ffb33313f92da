// Archive reading, member inclusion and library groups.
#include "mandrel/archive.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mandrel/dirsearch.h"
#include "mandrel/errors.h"
#include "mandrel/incremental.h"
#include "mandrel/object.h"
#include "mandrel/options.h"
#include "mandrel/parameters.h"
#include "mandrel/plugin.h"
#include "mandrel/layout.h"
#include "mandrel/mapfile.h"
#include "mandrel/script.h"
#include "mandrel/symtab.h"

namespace mandrel {

const char Archive::armag[8] = {'!', '<', 'a', 'r', 'c', 'h', '>', '\n'};
const char Archive::armagt[8] = {'!', '<', 't', 'h', 'i', 'n', '>', '\n'};

static const int header_size = 60;  // name 16, date 12, uid 6, gid 6, mode 8, size 10, fmag 2
static const char arfmag[2] = {'`', '\n'};

static unsigned int total_archives;
static unsigned int total_members;
static unsigned int total_members_loaded;
static unsigned int total_lib_groups;
static unsigned int total_lib_group_members;
static unsigned int total_lib_group_members_loaded;

// Library_base.

Library_base::Should_include Library_base::should_include_member(
    Symbol_table *symtab, Layout *layout, const char *sym_name, Symbol **symp, std::string *why,
    char **tmpbufp, size_t *tmpbuflen) {
  const char *ver = std::strchr(sym_name, '@');
  bool def = false;
  const char *name = sym_name;
  Symbol *sym;
  if (ver != nullptr) {
    const size_t len = ver - sym_name;
    if (*tmpbuflen < len + 1) {
      *tmpbuflen = len + 1;
      *tmpbufp = static_cast<char *>(std::realloc(*tmpbufp, *tmpbuflen));
      if (*tmpbufp == nullptr) mandrel_nomem();
    }
    std::memcpy(*tmpbufp, sym_name, len);
    (*tmpbufp)[len] = '\0';
    name = *tmpbufp;
    ++ver;
    if (*ver == '@') {
      def = true;
      ++ver;
    }
    sym = symtab->lookup(name, ver);
    if (def && (sym == nullptr || !sym->is_undefined() || sym->binding() == vadeda::STB_WEAK))
      sym = symtab->lookup(name, nullptr);
  } else {
    sym = symtab->lookup(name, nullptr);
  }
  return decide(layout, name, sym, symp, why);
}

Library_base::Should_include Library_base::should_include_unversioned(
    Symbol_table *symtab, Layout *layout, const char *name, size_t len, uint64_t hash,
    Symbol **symp, std::string *why) {
  return decide(layout, name, symtab->lookup_hashed(name, len, hash), symp, why);
}

Library_base::Should_include Library_base::decide(Layout *layout, const char *name, Symbol *sym,
                                                  Symbol **symp, std::string *why) {
  *symp = sym;
  if (sym != nullptr) {
    if (!sym->is_undefined()) return SHOULD_INCLUDE_NO;
    if (sym->binding() != vadeda::STB_WEAK) return SHOULD_INCLUDE_YES;
  }
  const General_options &options = parameters->options();
  if (options.any_undefined() && options.is_undefined(name)) {
    *why = std::string("-u ") + name;
    return SHOULD_INCLUDE_YES;
  }
  if (options.any_export_dynamic_symbol() && options.is_export_dynamic_symbol(name)) {
    *why = std::string("--export-dynamic-symbol ") + name;
    return SHOULD_INCLUDE_YES;
  }
  const Script_options *script = layout != nullptr ? layout->script_options() : nullptr;
  if (script != nullptr && script->is_referenced(name)) {
    *why = std::string("script or expression reference to ") + name;
    return SHOULD_INCLUDE_YES;
  }
  if (options.relocatable()) return SHOULD_INCLUDE_UNKNOWN;
  const char *entry = parameters->entry();
  if (entry != nullptr && entry[0] == name[0] && std::strcmp(entry, name) == 0) {
    *why = std::string("entry symbol ") + name;
    return SHOULD_INCLUDE_YES;
  }
  return SHOULD_INCLUDE_UNKNOWN;
}

// Archive.

Archive::Archive(const std::string &name, Input_file *input_file, bool is_thin_archive,
                 Dirsearch *dirpath, const Task *task)
    : Library_base(task), name_(name), input_file_(input_file), is_thin_archive_(is_thin_archive),
      dirpath_(dirpath),
      no_export_(parameters->options().check_excluded_libs(input_file->found_name())) {}

Archive::~Archive() {
  for (auto &p : nested_archives_) delete p.second;
}

const std::string &Archive::do_filename() const { return input_file_->filename(); }
Timespec Archive::do_get_mtime() { return input_file_->file().get_mtime(); }
File_read &Archive::file() { return input_file_->file(); }
void Archive::lock(const Task *t) { file().lock(t); }
void Archive::unlock(const Task *t) { file().unlock(t); }
bool Archive::is_locked() const { return input_file_->file().is_locked(); }
void Archive::release() { file().release(); }
Task_token *Archive::token() { return file().token(); }
void Archive::clear_uncached_views() { file().clear_uncached_views(); }

void Archive::unlock_nested_archives() {
  for (auto &p : nested_archives_) p.second->unlock(task_);
}

// A decimal field as strtol reads it, trailing blanks removed; false for
// anything else, a negative value or an overflow.
static bool read_decimal_field(const char *field, size_t len, long *value) {
  char buf[32];
  while (len > 0 && field[len - 1] == ' ') --len;
  if (len == 0 || len >= sizeof buf) return false;
  std::memcpy(buf, field, len);
  buf[len] = '\0';
  char *end;
  errno = 0;
  *value = std::strtol(buf, &end, 10);
  return *end == '\0' && errno == 0 && *value >= 0;
}

off_t Archive::interpret_header(const unsigned char *hdr, off_t off, std::string *pname,
                                off_t *nested_off) const {
  const char *h = reinterpret_cast<const char *>(hdr);
  if (std::memcmp(h + 58, arfmag, 2) != 0) {
    mandrel_error("%s: malformed archive header at %zu", name_.c_str(), static_cast<size_t>(off));
    return -1;
  }
  long member_size;
  if (!read_decimal_field(h + 48, 10, &member_size)) {
    mandrel_error("%s: malformed archive header size at %zu", name_.c_str(),
                  static_cast<size_t>(off));
    return -1;
  }
  if (nested_off != nullptr) *nested_off = 0;
  if (h[0] != '/') {
    const char *slash = static_cast<const char *>(std::memchr(h, '/', 16));
    if (slash == nullptr) {
      mandrel_error("%s: malformed archive header name at %zu", name_.c_str(),
                    static_cast<size_t>(off));
      return -1;
    }
    pname->assign(h, slash - h);
  } else if (h[1] == ' ') {
    pname->clear();
  } else if (std::memcmp(h, "/SYM64/", 7) == 0) {
    pname->assign("/SYM64/");
  } else if (h[1] == '/') {
    pname->assign("/");
  } else {
    char field[17];
    std::memcpy(field, h + 1, 15);
    field[15] = '\0';
    char *end;
    errno = 0;
    const long x = std::strtol(field, &end, 10);
    long y = 0;
    bool bad = errno != 0 || x < 0 || end == field;
    if (!bad && *end == ':') {
      y = std::strtol(end + 1, &end, 10);
      bad = errno != 0 || y < 0;
    }
    if (bad || (*end != ' ' && *end != '\0') ||
        static_cast<size_t>(x) >= extended_names_.size()) {
      mandrel_error("%s: bad extended name index at %zu", name_.c_str(), static_cast<size_t>(off));
      return -1;
    }
    const char *name = extended_names_.data() + x;
    const char *nl = static_cast<const char *>(
        std::memchr(name, '\n', extended_names_.size() - static_cast<size_t>(x)));
    if (nl == nullptr || nl == name || nl[-1] != '/') {
      mandrel_error("%s: bad extended name entry at header %zu", name_.c_str(),
                    static_cast<size_t>(off));
      return -1;
    }
    pname->assign(name, nl - 1 - name);
    if (nested_off != nullptr) *nested_off = y;
  }
  return member_size;
}

off_t Archive::read_header(off_t off, bool cache, std::string *pname, off_t *nested_off) {
  // A header that does not fit in the archive is damage, not a fatal error.
  if (off < 0 || off > file().filesize() - header_size) {
    mandrel_error("%s: short archive header at %zu", name_.c_str(), static_cast<size_t>(off));
    return -1;
  }
  const unsigned char *p = file().get_view(off, 0, header_size, true, cache);
  return interpret_header(p, off, pname, nested_off);
}

template <int mapsize>
void Archive::read_armap(off_t start, section_size_type size) {
  // Read byte by byte and copied out, so the map needs no aligned copy.
  const unsigned char *p = file().get_view(start, 0, size, false, false);
  const auto read_word = [&](const unsigned char *q) -> uint64_t {
    uint64_t v = 0;
    for (int i = 0; i < mapsize; ++i) v = (v << 8) | q[i];
    return v;
  };
  if (size < static_cast<section_size_type>(mapsize)) {
    mandrel_error("%s: bad archive symbol table names", name_.c_str());
    return;
  }
  const uint64_t nsyms = read_word(p);
  // The count must fit, with its offsets, in the map.
  if (nsyms > (size - mapsize) / mapsize) {
    mandrel_error("%s: archive symbol table count %llu does not fit the table", name_.c_str(),
                  static_cast<unsigned long long>(nsyms));
    return;
  }
  const unsigned char *offsets = p + mapsize;
  const size_t names_off = mapsize + nsyms * mapsize;
  armap_names_ = reinterpret_cast<const char *>(p) + names_off;
  armap_names_size_ = size - names_off;
  if (!file().is_lasting(armap_names_, armap_names_size_)) {
    armap_copy_.assign(armap_names_, armap_names_size_);
    armap_names_ = armap_copy_.data();
  }
  armap_.reserve(nsyms);
  size_t name_offset = 0;
  off_t last_seen = -1;
  for (uint64_t i = 0; i < nsyms; ++i) {
    if (name_offset >= armap_names_size_) {
      mandrel_error("%s: bad archive symbol table names", name_.c_str());
      break;
    }
    const uint64_t member = read_word(offsets + i * mapsize);
    armap_.push_back(Armap_entry{static_cast<off_t>(name_offset), static_cast<off_t>(member)});
    if (static_cast<off_t>(member) != last_seen) {
      ++num_members_;
      last_seen = static_cast<off_t>(member);
    }
    const void *nul =
        std::memchr(armap_names_ + name_offset, '\0', armap_names_size_ - name_offset);
    if (nul == nullptr) {
      // The last name runs past the map: it is dropped, not read beyond.
      mandrel_error("%s: bad archive symbol table names", name_.c_str());
      armap_.pop_back();
      break;
    }
    name_offset = static_cast<const char *>(nul) - armap_names_ + 1;
  }
  armap_names_end_ = static_cast<off_t>(name_offset);
  armap_checked_.assign(armap_.size(), false);
}

void Archive::setup() {
  const off_t filesize = file().filesize();
  if (filesize == sarmag) return;
  std::string armap_name;
  off_t off = sarmag;
  const off_t armap_size = read_header(off, false, &armap_name, nullptr);
  if (armap_size < 0) return;
  const off_t data = off + header_size;
  if (armap_size > filesize - data) {
    mandrel_error("%s: archive symbol table runs past the end of the archive", name_.c_str());
    return;
  }
  if (armap_name.empty()) {
    read_armap<4>(data, armap_size);
    off = data + armap_size;
  } else if (armap_name == "/SYM64/") {
    read_armap<8>(data, armap_size);
    off = data + armap_size;
  } else {
    if (!input_file_->options().whole_archive())
      mandrel_error("%s: no archive symbol table (run yarb)", name_.c_str());
  }
  if (off & 1) ++off;
  if (off + header_size > filesize) return;
  std::string xname;
  const off_t extended_size = read_header(off, true, &xname, nullptr);
  if (extended_size < 0) return;
  if (xname == "/") {
    if (extended_size > filesize - (off + header_size)) {
      mandrel_error("%s: archive long-name table runs past the end of the archive",
                    name_.c_str());
      return;
    }
    const unsigned char *p = file().get_view(off + header_size, 0, extended_size, false, true);
    extended_names_.assign(reinterpret_cast<const char *>(p), extended_size);
  }
}

bool Archive::next_member(off_t *pos, Header *hdr) {
  const off_t filesize = file().filesize();
  while (filesize - *pos >= header_size) {
    unsigned char buf[header_size];
    file().read(*pos, header_size, buf);
    std::string name;
    off_t nested = 0;
    const off_t size = interpret_header(buf, *pos, &name, &nested);
    if (size < 0) {
      *pos = filesize;
      return false;
    }
    if (name.empty() || name == "/" || name == "/SYM64/") {
      off_t next = *pos + header_size + size;
      if (size > filesize || next > filesize) {
        *pos = filesize;
        return false;
      }
      *pos = next + (next & 1);
      continue;
    }
    hdr->name = name;
    hdr->off = *pos;
    hdr->nested_off = nested;
    hdr->size = size;
    return true;
  }
  if (filesize - *pos > 0)
    mandrel_error("%s: short archive header at %zu", input_file_->filename().c_str(),
                  static_cast<size_t>(*pos));
  *pos = filesize;
  return false;
}

size_t Archive::count_members() {
  size_t count = 0;
  off_t pos = sarmag;
  Header hdr;
  while (next_member(&pos, &hdr)) {
    ++count;
    pos = hdr.off + header_size + (is_thin_archive_ ? 0 : static_cast<off_t>(hdr.size));
    pos += pos & 1;
  }
  return count;
}

bool Archive::get_file_and_offset(off_t off, Input_file **input_file, off_t *memoff,
                                  off_t *memsize, std::string *member_name) {
  off_t nested_off;
  *memsize = read_header(off, false, member_name, &nested_off);
  if (*memsize < 0) return false;
  if (!is_thin_archive_) {
    *input_file = input_file_;
    *memoff = off + header_size;
    // A member whose data runs past the archive is damage.
    if (*memsize > file().filesize() - *memoff) {
      mandrel_error("%s: member at %zu runs past the end of the archive", name_.c_str(),
                    static_cast<size_t>(off));
      return false;
    }
    return true;
  }
  if ((*member_name)[0] != '/') {
    const std::string &path = input_file_->filename();
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) member_name->insert(0, path.substr(0, slash + 1));
  }
  if (nested_off > 0) {
    auto p = nested_archives_.find(*member_name);
    Archive *nested;
    if (p == nested_archives_.end()) {
      Input_file_argument *arg = new Input_file_argument(
          member_name->c_str(), Input_file_argument::INPUT_FILE_TYPE_FILE, "", false,
          Position_dependent_options(parameters->options()));
      Input_file *f = new Input_file(arg);
      f->adopt_argument(arg);
      int dummy = 0;
      if (!f->open(*dirpath_, task_, &dummy)) return false;
      nested = new Archive(*member_name, f, false, dirpath_, task_);
      nested->setup();
      nested_archives_[*member_name] = nested;
    } else {
      nested = p->second;
    }
    return nested->get_file_and_offset(nested_off, input_file, memoff, memsize, member_name);
  }
  Input_file_argument *arg =
      new Input_file_argument(member_name->c_str(), Input_file_argument::INPUT_FILE_TYPE_FILE, "",
                              false, input_file_->options());
  Input_file *f = new Input_file(arg);
  f->adopt_argument(arg);
  int dummy = 0;
  if (!f->open(*dirpath_, task_, &dummy)) return false;
  member_files_.push_back(f);
  *input_file = f;
  *memoff = 0;
  *memsize = f->file().filesize();
  return true;
}

Object *Archive::get_elf_object_for_member(off_t off, bool *punconfigured) {
  if (punconfigured != nullptr) *punconfigured = false;
  Input_file *input_file;
  off_t memoff;
  off_t memsize;
  std::string member_name;
  if (!get_file_and_offset(off, &input_file, &memoff, &memsize, &member_name)) return nullptr;
  const unsigned char *ehdr;
  int read_size;
  Plugin_manager *plugins = parameters->options().plugins();
  if (memsize > 0 && is_elf_object(input_file, memoff, &ehdr, &read_size, memsize)) {
    Object *obj = make_elf_object(input_file_->filename() + "(" + member_name + ")", input_file,
                                  memoff, ehdr, read_size, punconfigured);
    if (obj != nullptr && no_export_) obj->set_no_export(true);
    if (obj != nullptr && plugins != nullptr) {
      if (Pluginobj *claimed = plugins->claim_file(input_file, memoff, memsize, obj)) {
        delete obj;
        return claimed;
      }
    }
    return obj;
  }
  if (memsize > 0 && plugins != nullptr) {
    if (Pluginobj *claimed = plugins->claim_file(input_file, memoff, memsize, nullptr))
      return claimed;
  }
  if (is_bitcode(input_file->file(), memoff, memsize))
    report_unclaimed_bitcode(input_file_->filename() + "(" + member_name + ")",
                             "not an ELF object");
  else
    mandrel_error("%s: member at %zu is not an ELF object", name_.c_str(),
                  static_cast<size_t>(off));
  return nullptr;
}

bool Archive::defines_symbol(Symbol *sym) const {
  const char *symname = sym->name();
  const size_t symname_len = std::strlen(symname);
  for (size_t i = 0; i < armap_.size(); ++i) {
    if (armap_checked_[i]) continue;
    const char *archive_name = armap_names_ + armap_[i].name_offset;
    if (std::strncmp(archive_name, symname, symname_len) != 0) continue;
    const char *rest = archive_name + symname_len;
    if (*rest == '\0' && sym->version() == nullptr) return true;
    if (rest[0] == '@') {
      const bool def = rest[1] == '@';
      const char *ver = rest + (def ? 2 : 1);
      if (def && sym->version() == nullptr) return true;
      if (sym->version() != nullptr && std::strcmp(ver, sym->version()) == 0) return true;
    }
  }
  return false;
}

bool Archive::add_symbols(Symbol_table *symtab, Layout *layout, Input_objects *input_objects,
                          Mapfile *mapfile) {
  ++total_archives;
  if (input_file_->options().whole_archive())
    return include_all_members(symtab, layout, input_objects, mapfile);
  total_members += num_members_;
  // Only a new object changes what the map's names resolve to: with none
  // since the last scan ended (a group's last round), the scan would find
  // nothing.  A plug-in's members are not counted as objects.
  Plugin_manager *plugins = parameters->options().plugins();
  if (plugins == nullptr && objects_at_last_scan_ == input_objects->number_of_input_objects())
    return true;
  input_objects->archive_start(this);
  char *tmpbuf = nullptr;
  size_t tmpbuflen = 0;
  // A fatal error in a member leaves through the caller's exit path.
  struct Free_buffer {
    char *&p;
    ~Free_buffer() { std::free(p); }
  } free_tmpbuf{tmpbuf};
  off_t last_seen_offset = -1;
  bool added_new_object;
  do {
    added_new_object = false;
    for (size_t i = 0; i < armap_.size(); ++i) {
      if (armap_checked_[i]) continue;
      const off_t member = armap_[i].file_offset;
      if (member == last_seen_offset) {
        armap_checked_[i] = true;
        continue;
      }
      if (seen_offsets_.count(member) > 0) {
        armap_checked_[i] = true;
        last_seen_offset = member;
        continue;
      }
      const char *sym_name = armap_names_ + armap_[i].name_offset;
      Symbol *sym;
      std::string why;
      // The names follow one another, so the next one's start ends this one.
      if (armap_name_state_.empty()) {
        armap_name_state_.assign(armap_.size(), NAME_NEW);
        armap_hashes_.resize(armap_.size());
      }
      if (armap_name_state_[i] == NAME_NEW) {
        const off_t end = i + 1 < armap_.size() ? armap_[i + 1].name_offset : armap_names_end_;
        const size_t len = static_cast<size_t>(end - armap_[i].name_offset - 1);
        if (std::memchr(sym_name, '@', len) != nullptr) {
          armap_name_state_[i] = NAME_VERSIONED;
        } else {
          armap_name_state_[i] = NAME_HASHED;
          armap_hashes_[i] = Stringpool::string_hash(sym_name, len);
        }
      }
      Should_include t;
      if (armap_name_state_[i] == NAME_HASHED) {
        const off_t end = i + 1 < armap_.size() ? armap_[i + 1].name_offset : armap_names_end_;
        t = should_include_unversioned(symtab, layout, sym_name,
                                       static_cast<size_t>(end - armap_[i].name_offset - 1),
                                       armap_hashes_[i], &sym, &why);
      } else {
        t = should_include_member(symtab, layout, sym_name, &sym, &why, &tmpbuf, &tmpbuflen);
      }
      if (t == SHOULD_INCLUDE_UNKNOWN) continue;
      armap_checked_[i] = true;
      if (t == SHOULD_INCLUDE_NO) continue;
      last_seen_offset = member;
      seen_offsets_.insert(member);
      if (!include_member(symtab, layout, input_objects, member, mapfile, sym, why.c_str())) {
        input_objects->archive_stop(this);
        return false;
      }
      added_new_object = true;
    }
  } while (added_new_object);
  input_objects->archive_stop(this);
  objects_at_last_scan_ = input_objects->number_of_input_objects();
  return true;
}

bool Archive::include_member(Symbol_table *symtab, Layout *layout, Input_objects *input_objects,
                             off_t off, Mapfile *mapfile, Symbol *sym, const char *why) {
  ++total_members_loaded;
  bool unconfigured = false;
  const bool ask_unconfigured = !included_member_ && input_file_->will_search_for();
  Object *obj = get_elf_object_for_member(off, ask_unconfigured ? &unconfigured : nullptr);
  if (obj == nullptr) return !unconfigured;
  if (mapfile != nullptr) mapfile->report_include_archive_member(obj->name(), sym, why);
  if (obj->pluginobj() != nullptr) {
    obj->add_symbols(symtab, nullptr, layout);
    included_member_ = true;
    if (obj->offset() == 0 && obj->input_file() != input_file_)
      obj->input_file()->file().unlock(task_);
    return true;
  }
  const bool added = input_objects->add_object(obj);
  if (added) {
    if (Incremental_inputs *incremental_inputs = layout->incremental_inputs())
      incremental_inputs->report_archive_member(obj, this);
    Read_symbols_data sd;
    obj->read_symbols(&sd);
    obj->layout(symtab, layout, &sd);
    obj->add_symbols(symtab, &sd, layout);
    obj->discard_decompressed_sections();
    included_member_ = true;
  }
  // A thin archive's member is a file of its own, locked when it was opened.
  if (obj->offset() == 0 && obj->input_file() != input_file_) obj->input_file()->file().unlock(task_);
  if (!added) delete obj;
  return true;
}

bool Archive::include_all_members(Symbol_table *symtab, Layout *layout,
                                  Input_objects *input_objects, Mapfile *mapfile) {
  if (included_all_members_) return true;
  included_all_members_ = true;
  input_objects->archive_start(this);
  off_t pos = sarmag;
  Header hdr;
  while (next_member(&pos, &hdr)) {
    ++total_members;
    if (!include_member(symtab, layout, input_objects, hdr.off, mapfile, nullptr,
                        "--whole-archive")) {
      input_objects->archive_stop(this);
      return false;
    }
    pos = hdr.off + header_size + (is_thin_archive_ ? 0 : static_cast<off_t>(hdr.size));
    if (pos < hdr.off) break;
    pos += pos & 1;
  }
  input_objects->archive_stop(this);
  return true;
}

void Archive::do_for_all_unused_symbols(Symbol_visitor_base *v) const {
  for (const Armap_entry &e : armap_)
    if (seen_offsets_.count(e.file_offset) == 0) v->visit(armap_names_ + e.name_offset);
}

void Archive::print_stats() {
  std::fprintf(stderr, "%s: archive libraries: %u\n", program_name, total_archives);
  std::fprintf(stderr, "%s: total archive members: %u\n", program_name, total_members);
  std::fprintf(stderr, "%s: loaded archive members: %u\n", program_name, total_members_loaded);
}

// Lib_group.

// Library groups live until the process ends, with the members that were
// never included: their symbols may still be asked for.
static std::vector<Lib_group *> *all_lib_groups = new std::vector<Lib_group *>;

Lib_group::Lib_group(const Input_file_lib *lib, const Task *task) : Library_base(task) {
  members_.resize(lib->size());
  all_lib_groups->push_back(this);
}

const std::string &Lib_group::do_filename() const {
  static const std::string name = "/group/";
  return name;
}

void Lib_group::include_member(Symbol_table *symtab, Layout *layout, Input_objects *input_objects,
                               const Archive_member &m) {
  ++total_lib_group_members_loaded;
  mandrel_assert(m.obj_ != nullptr && m.sd_ != nullptr);
  Object *obj = m.obj_;
  obj->lock(task_);
  if (input_objects->add_object(obj)) {
    if (Incremental_inputs *incremental_inputs = layout->incremental_inputs())
      incremental_inputs->report_object(obj, m.arg_serial_, nullptr, nullptr);
    obj->layout(symtab, layout, m.sd_);
    obj->add_symbols(symtab, m.sd_, layout);
  }
  delete m.sd_;
  obj->unlock(task_);
}

void Lib_group::add_symbols(Symbol_table *symtab, Layout *layout, Input_objects *input_objects) {
  ++total_lib_groups;
  total_lib_group_members += static_cast<unsigned int>(members_.size());
  bool added_new_object;
  do {
    added_new_object = false;
    size_t i = 0;
    while (i < members_.size()) {
      Archive_member &member = members_[i];
      if (member.obj_ == nullptr) {
        mandrel_assert(member.sd_ == nullptr);
      } else if (member.sd_->symbols == nullptr) {
        member.obj_->lock(task_);
        delete member.sd_;
        member.obj_->unlock(task_);
      } else {
        std::string why;
        if (member.obj_->should_include_member(symtab, layout, member.sd_, &why) !=
            SHOULD_INCLUDE_YES) {
          ++i;
          continue;
        }
        include_member(symtab, layout, input_objects, member);
        added_new_object = true;
      }
      members_[i] = members_.back();
      members_.pop_back();
    }
  } while (added_new_object);
}

void Lib_group::do_for_all_unused_symbols(Symbol_visitor_base *v) const {
  for (const Archive_member &m : members_)
    if (m.obj_ != nullptr && m.sd_ != nullptr) m.obj_->for_all_global_symbols(m.sd_, v);
}

void Lib_group::print_stats() {
  std::fprintf(stderr, "%s: lib groups: %u\n", program_name, total_lib_groups);
  std::fprintf(stderr, "%s: total lib groups members: %u\n", program_name,
               total_lib_group_members);
  std::fprintf(stderr, "%s: loaded lib groups members: %u\n", program_name,
               total_lib_group_members_loaded);
}

}  // namespace mandrel
