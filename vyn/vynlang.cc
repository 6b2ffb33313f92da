// The statement tree and its constructors.  Statements live on one obstack
// until the process ends; the link phases change them in place.
#include "vynlang.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quill/alloc.h"
#include "quill/obstack.h"
#include "vyn.h"
#include "vynctor.h"
#include "vynlex.h"
#include "vynmisc.h"
#include "vynphases.h"
#include "zel-error.h"

using namespace vyntok;

lang_statement_list_type statement_list;
lang_statement_list_type lang_output_section_statement;
lang_statement_list_type input_file_chain;
lang_statement_list_type file_chain;
lang_statement_list_type *stat_ptr = &statement_list;
lang_input_statement_flags input_flags;
lang_input_statement_type *first_file;
lang_output_section_statement_type *abs_output_section;
lang_memory_region_type *lang_memory_region_list;
lang_phdr *lang_phdr_list;
lang_nocrossrefs *nocrossref_list;
unique_sections *unique_section_list;
excluded_lib *excluded_libs;
require_defined_symbol *require_defined_symbol_list;
zel_sym_chain entry_symbol;
const char *entry_symbol_default = "start";
const char *entry_section = ".text";
bool entry_from_cmdline;
bool undef_from_cmdline;
int lang_statement_iteration;
unsigned int statements_changed = 1;
bool constructors_sorted;
const char *current_target;
const char *output_target;
bool lang_float_flag;
lang_output_section_statement_type *current_section;

namespace {

obstack stat_obstack;
bool stat_obstack_ready = false;

// The statements (one for each input section and each padding, some
// 10 MB on a link of 100,000 sections) last to the end of the link and are
// first written as they are made: their chunks come from room that the
// kernel may back with huge pages, a page fault a 2 MB page instead of a
// 4 KB one.  A chunk's first bytes tell whether it came from the heap
// instead, when no such room could be had.
constexpr std::size_t STATEMENT_CHUNK_SIZE = std::size_t{64} << 10;
constexpr std::size_t STATEMENT_CHUNK_TAG = alignof(std::max_align_t);

void *statement_chunk(std::size_t size) {
  if (size > SIZE_MAX - STATEMENT_CHUNK_TAG) return nullptr;
  char *room = static_cast<char *>(_zel_lasting_room(size + STATEMENT_CHUNK_TAG));
  const bool from_heap = room == nullptr;
  if (from_heap) room = static_cast<char *>(xmalloc(size + STATEMENT_CHUNK_TAG));
  room[0] = from_heap ? 1 : 0;
  return room + STATEMENT_CHUNK_TAG;
}

void free_statement_chunk(void *chunk) {
  char *const room = static_cast<char *>(chunk) - STATEMENT_CHUNK_TAG;
  if (room[0] != 0) std::free(room);
}

void begin_statements() {
  if (stat_obstack_ready) return;
  _obstack_begin(&stat_obstack, STATEMENT_CHUNK_SIZE, 0, statement_chunk, free_statement_chunk);
  stat_obstack_ready = true;
}

// The stack of current lists: it grows with the nesting of groups and
// sections, however deep the command line or a script nests them.
std::vector<lang_statement_list_type *> stat_save;

lang_memory_region_type **lang_memory_region_list_tail = &lang_memory_region_list;

struct out_section_hash_entry {
  zel_hash_entry root;
  lang_output_section_statement_type s;
};
zel_hash_table output_section_statement_table;
bool output_section_table_ready = false;

bool output_from_script;
bool output_format_set;
bool entry_from_script;
bool startup_seen;
bool warned_phdrs_load;

zel_hash_entry *output_section_statement_newfunc(zel_hash_entry *entry, zel_hash_table *table,
                                                 const char *string) {
  if (entry == nullptr) {
    entry = static_cast<zel_hash_entry *>(zel_hash_allocate(table, sizeof(out_section_hash_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = zel_hash_newfunc(entry, table, string);
  if (entry == nullptr) return nullptr;
  out_section_hash_entry *ret = reinterpret_cast<out_section_hash_entry *>(entry);
  std::memset(&ret->s, 0, sizeof ret->s);
  ret->s.header.type = lang_output_section_statement_enum;
  lang_list_init(&ret->s.children);
  ret->s.block_value = 1;
  ret->s.subsection_alignment = -1;
  ret->s.section_alignment = -1;
  // The statement list and the output-section list both take it.
  lang_statement_append(stat_ptr, reinterpret_cast<lang_statement_union_type *>(&ret->s),
                        &ret->s.header.next);
  if (lang_output_section_statement.head != nullptr)
    ret->s.prev = reinterpret_cast<lang_output_section_statement_type *>(
        reinterpret_cast<char *>(lang_output_section_statement.tail) -
        offsetof(lang_output_section_statement_type, next));
  lang_statement_append(&lang_output_section_statement,
                        reinterpret_cast<lang_statement_union_type *>(&ret->s),
                        reinterpret_cast<lang_statement_union_type **>(&ret->s.next));
  return &ret->root;
}

template <typename T>
T *new_stat(statement_enum type) {
  T *s = static_cast<T *>(stat_alloc(sizeof(T)));
  std::memset(static_cast<void *>(s), 0, sizeof(T));
  s->header.type = type;
  lang_statement_append(stat_ptr, reinterpret_cast<lang_statement_union_type *>(s),
                        &s->header.next);
  return s;
}

lang_input_statement_type *new_afile(const char *name, lang_input_file_enum file_type,
                                     const char *target, bool add_to_list) {
  lang_has_input_file = true;
  lang_input_statement_type *p =
      static_cast<lang_input_statement_type *>(stat_alloc(sizeof(lang_input_statement_type)));
  std::memset(static_cast<void *>(p), 0, sizeof *p);
  p->header.type = lang_input_statement_enum;
  if (add_to_list)
    lang_statement_append(stat_ptr, reinterpret_cast<lang_statement_union_type *>(p),
                          &p->header.next);
  p->target = target;
  p->flags.dynamic = input_flags.dynamic;
  p->flags.add_DT_NEEDED_for_dynamic = input_flags.add_DT_NEEDED_for_dynamic;
  p->flags.add_DT_NEEDED_for_regular = input_flags.add_DT_NEEDED_for_regular;
  p->flags.whole_archive = input_flags.whole_archive;
  p->flags.sysrooted = input_flags.sysrooted;
  p->filename = name;
  p->local_sym_name = name;
  switch (file_type) {
    case lang_input_file_is_l_enum: {
      if (name != nullptr && name[0] == ':' && name[1] != '\0') {
        p->filename = name + 1;
        p->flags.full_name_provided = 1;
      }
      const std::size_t len = name != nullptr ? std::strlen(name) : 0;
      char *local = static_cast<char *>(stat_alloc(len + 3));
      std::memcpy(local, "-l", 2);
      if (name != nullptr) std::memcpy(local + 2, name, len);
      local[len + 2] = '\0';
      p->local_sym_name = local;
      p->flags.maybe_archive = 1;
      p->flags.real = 1;
      p->flags.search_dirs = 1;
      break;
    }
    case lang_input_file_is_symbols_only_enum:
      p->flags.real = 1;
      p->flags.just_syms = 1;
      break;
    case lang_input_file_is_marker_enum:
      p->flags.search_dirs = 1;
      break;
    case lang_input_file_is_fake_enum:
      break;
    case lang_input_file_is_search_file_enum:
      p->flags.search_dirs = 1;
      p->flags.real = 1;
      break;
    case lang_input_file_is_file_enum:
      p->flags.real = 1;
      break;
  }
  lang_statement_append(&input_file_chain, reinterpret_cast<lang_statement_union_type *>(p),
                        &p->next_real_file);
  return p;
}

lang_memory_region_type *find_region(const char *name) {
  for (lang_memory_region_type *r = lang_memory_region_list; r != nullptr; r = r->next)
    for (lang_memory_region_name *n = &r->name_list; n != nullptr; n = n->next)
      if (std::strcmp(n->name, name) == 0) return r;
  return nullptr;
}

}  // namespace

statement_room stat_room;

void *stat_alloc_in_new_room(std::size_t size) {
  begin_statements();
  // A large request takes its own piece; a room is left unused no more
  // than the piece of one statement.
  constexpr std::size_t room_size = std::size_t{16} << 10;
  if (size > room_size / 16) return obstack_alloc(&stat_obstack, size);
  stat_room.next = static_cast<char *>(obstack_alloc(&stat_obstack, room_size));
  stat_room.end = stat_room.next + room_size;
  return stat_alloc(size);
}

void lang_list_init(lang_statement_list_type *list) {
  list->head = nullptr;
  list->tail = &list->head;
}

void lang_statement_append(lang_statement_list_type *list, lang_statement_union_type *element,
                           lang_statement_union_type **field) {
  ++statements_changed;
  *list->tail = element;
  list->tail = field;
}

void push_stat_ptr(lang_statement_list_type *list) {
  stat_save.push_back(stat_ptr);
  stat_ptr = list;
}

void pop_stat_ptr() {
  if (stat_save.empty()) _zel_abort(__FILE__, __LINE__, __func__);
  stat_ptr = stat_save.back();
  stat_save.pop_back();
}

void lang_init() {
  begin_statements();
  stat_ptr = &statement_list;
  stat_save.clear();
  if (!zel_hash_table_init_n(&output_section_statement_table, output_section_statement_newfunc,
                             sizeof(out_section_hash_entry), 61))
    einfo("%P%F: can not create hash table: %E\n");
  output_section_table_ready = true;
  lang_list_init(&statement_list);
  lang_list_init(&input_file_chain);
  lang_list_init(&lang_output_section_statement);
  lang_list_init(&file_chain);
  lang_memory_region_list = nullptr;
  lang_memory_region_list_tail = &lang_memory_region_list;
  lang_phdr_list = nullptr;
  first_file = lang_add_input_file(nullptr, lang_input_file_is_marker_enum, nullptr);
  abs_output_section = lang_output_section_statement_lookup("*ABS*", 0, true);
  abs_output_section->zel_section = zel_abs_section_ptr;
  asneeded_list_head = nullptr;
  asneeded_list_tail = &asneeded_list_head;
}

void lang_finish() {
  if (output_section_table_ready) zel_hash_table_free(&output_section_statement_table);
  output_section_table_ready = false;
}

void lang_for_each_statement_worker(void (*func)(lang_statement_union_type *),
                                    lang_statement_union_type *s) {
  for_each_statement_below(s, func);
}

void lang_for_each_statement(void (*func)(lang_statement_union_type *)) {
  lang_for_each_statement_worker(func, statement_list.head);
}

void lang_for_each_input_file(void (*func)(lang_input_statement_type *)) {
  for (lang_statement_union_type *f = input_file_chain.head; f != nullptr;
       f = f->input_statement.next_real_file)
    if (f->input_statement.flags.real) func(&f->input_statement);
}

void lang_for_each_file(void (*func)(lang_input_statement_type *)) {
  for (lang_statement_union_type *f = file_chain.head; f != nullptr; f = f->input_statement.next)
    func(&f->input_statement);
}

lang_output_section_statement_type *lang_output_section_get(const asection *output_section) {
  return static_cast<lang_output_section_statement_type *>(output_section->userdata);
}

lang_output_section_statement_type *lang_output_section_statement_lookup(const char *name,
                                                                         int constraint,
                                                                         bool create) {
  out_section_hash_entry *entry = reinterpret_cast<out_section_hash_entry *>(
      zel_hash_lookup(&output_section_statement_table, name, create, false));
  if (entry == nullptr) {
    if (create) einfo("%P%F: failed creating section `%s': %E\n", name);
    return nullptr;
  }
  if (entry->s.name != nullptr) {
    out_section_hash_entry *last_ent;
    const char *shared_name = entry->s.name;
    if (create && constraint == SPECIAL) {
      last_ent = entry;
    } else {
      do {
        if (constraint == entry->s.constraint || (constraint == 0 && entry->s.constraint >= 0))
          return &entry->s;
        last_ent = entry;
        entry = reinterpret_cast<out_section_hash_entry *>(entry->root.next);
      } while (entry != nullptr && name == entry->s.name);
      if (!create) return nullptr;
    }
    entry = reinterpret_cast<out_section_hash_entry *>(
        output_section_statement_newfunc(nullptr, &output_section_statement_table, name));
    if (entry == nullptr) einfo("%P%F: failed creating section `%s': %E\n", name);
    entry->root = last_ent->root;
    last_ent->root.next = &entry->root;
    name = shared_name;
  }
  entry->s.name = name;
  entry->s.constraint = constraint;
  return &entry->s;
}

lang_output_section_statement_type *lang_output_section_find(const char *name) {
  return lang_output_section_statement_lookup(name, 0, false);
}

lang_output_section_statement_type *next_matching_output_section_statement(
    lang_output_section_statement_type *os, int constraint) {
  out_section_hash_entry *entry = reinterpret_cast<out_section_hash_entry *>(
      reinterpret_cast<char *>(os) - offsetof(out_section_hash_entry, s));
  const char *name = os->name;
  for (;;) {
    entry = reinterpret_cast<out_section_hash_entry *>(entry->root.next);
    if (entry == nullptr || name != entry->s.name) return nullptr;
    if (constraint == entry->s.constraint || (constraint == 0 && entry->s.constraint >= 0))
      return &entry->s;
  }
}

int topower(zel_vma x) {
  if (x <= 1) return 0;
  for (int p = 0; p < 64; ++p)
    if ((zel_vma{1} << p) >= x) return p;
  return 63;
}

lang_output_section_statement_type *lang_enter_output_section_statement(
    const char *name, etree_type *address, section_type sectype, etree_type *align,
    etree_type *subalign, etree_type *load_base, int constraint, int align_with_input) {
  lang_output_section_statement_type *os =
      lang_output_section_statement_lookup(name, constraint, true);
  current_section = os;
  if (os->addr_tree == nullptr) os->addr_tree = address;
  os->sectype = sectype;
  os->flags = sectype == noload_section ? NEVER_LOAD : SEC_NO_FLAGS;
  os->block_value = 1;
  push_stat_ptr(&os->children);
  os->align_lma_with_input = align_with_input == ALIGN_WITH_INPUT;
  if (os->align_lma_with_input && align != nullptr)
    einfo("%F%P:%S: error: align with input and explicit align specified\n",
          static_cast<etree_type *>(nullptr));
  // An alignment above what a power in the section record can hold is
  // refused rather than silently dropped.
  auto power = [](etree_type *tree, const char *what) -> int {
    if (tree == nullptr) return -1;
    const zel_vma v = exp_get_vma(tree, 0, what);
    return topower(v);
  };
  os->subsection_alignment = power(subalign, "subsection alignment");
  os->section_alignment = power(align, "section alignment");
  os->load_base = load_base;
  return os;
}

void lang_leave_output_section_statement(fill_type *fill, const char *memspec,
                                         lang_output_section_phdr_list *phdrs,
                                         const char *lma_memspec) {
  lang_get_regions(&current_section->region, &current_section->lma_region, memspec, lma_memspec,
                   current_section->load_base != nullptr, current_section->addr_tree != nullptr);
  if (current_section->lma_region == nullptr && current_section->load_base == nullptr &&
      current_section->addr_tree == nullptr && current_section->prev != nullptr &&
      current_section->region == current_section->prev->region)
    current_section->lma_region = current_section->prev->lma_region;
  current_section->fill = fill;
  current_section->phdrs = phdrs;
  pop_stat_ptr();
}

void init_os(lang_output_section_statement_type *s, flagword flags) {
  if (std::strcmp(s->name, "/DISCARD/") == 0)
    einfo("%P%F: Illegal use of `%s' section\n", "/DISCARD/");
  if (s->constraint != SPECIAL)
    s->zel_section = zel_get_section_by_name(link_info.output_zel, s->name);
  if (s->zel_section == nullptr)
    s->zel_section = zel_make_section_anyway_with_flags(link_info.output_zel, s->name, flags);
  if (s->zel_section == nullptr)
    einfo("%P%F: output format %s cannot represent section called %s: %E\n",
          link_info.output_zel->xvec->name, s->name);
  s->zel_section->output_section = s->zel_section;
  s->zel_section->output_offset = 0;
  s->zel_section->userdata = s;
  exp_init_os(s->addr_tree);
  exp_init_os(s->load_base);
  if (s->section_alignment != -1)
    s->zel_section->alignment_power = static_cast<unsigned>(s->section_alignment);
}

void exp_init_os(etree_type *exp) {
  if (exp == nullptr || link_info.output_zel == nullptr) return;
  switch (exp->type.node_class) {
    case etree_assign:
    case etree_provide:
    case etree_provided:
      exp_init_os(exp->assign.src);
      break;
    case etree_binary:
      exp_init_os(exp->binary.lhs);
      exp_init_os(exp->binary.rhs);
      break;
    case etree_trinary:
      exp_init_os(exp->trinary.cond);
      exp_init_os(exp->trinary.lhs);
      exp_init_os(exp->trinary.rhs);
      break;
    case etree_assert:
      exp_init_os(exp->assert_s.child);
      break;
    case etree_unary:
      exp_init_os(exp->unary.child);
      break;
    case etree_name:
      if (exp->type.node_code == ADDR || exp->type.node_code == LOADADDR ||
          exp->type.node_code == SIZEOF) {
        lang_output_section_statement_type *os = lang_output_section_find(exp->name.name);
        if (os != nullptr && os->zel_section == nullptr) init_os(os, 0);
      }
      break;
    default:
      break;
  }
}

void lang_add_assignment(etree_type *exp) {
  new_stat<lang_assignment_statement_type>(lang_assignment_statement_enum)->exp = exp;
}

void lang_add_attribute(statement_enum attribute) {
  new_stat<lang_common_statement_type>(attribute);
}

void lang_add_fill(fill_type *fill) {
  new_stat<lang_fill_statement_type>(lang_fill_statement_enum)->fill = fill;
}

void lang_add_data(int type, etree_type *exp) {
  lang_data_statement_type *s = new_stat<lang_data_statement_type>(lang_data_statement_enum);
  s->type = static_cast<unsigned>(type);
  s->exp = exp;
}

void lang_add_reloc(zel_reloc_code_real_type reloc, const reloc_howto_type *howto,
                    asection *section, const char *name, etree_type *addend) {
  lang_reloc_statement_type *s = new_stat<lang_reloc_statement_type>(lang_reloc_statement_enum);
  s->reloc = reloc;
  s->howto = howto;
  s->section = section;
  s->name = name;
  s->addend_exp = addend;
}

lang_target_statement_type *lang_add_target(const char *name) {
  lang_target_statement_type *s = new_stat<lang_target_statement_type>(lang_target_statement_enum);
  s->target = name;
  return s;
}

lang_address_statement_type *lang_section_start(const char *name, etree_type *address,
                                                const segment_struct *segment) {
  lang_address_statement_type *s =
      new_stat<lang_address_statement_type>(lang_address_statement_enum);
  s->section_name = name;
  s->address = address;
  s->segment = segment;
  return s;
}

void lang_final() {
  new_stat<lang_output_statement_type>(lang_output_statement_enum)->name = output_filename;
}

void lang_add_insert(const char *where, int is_before) {
  lang_insert_statement_type *s = new_stat<lang_insert_statement_type>(lang_insert_statement_enum);
  s->where = where;
  s->is_before = is_before != 0;
  // A script that only inserts does not replace the default script.
  saved_script_handle = previous_script_handle;
}

void lang_enter_group() {
  lang_group_statement_type *g = new_stat<lang_group_statement_type>(lang_group_statement_enum);
  lang_list_init(&g->children);
  push_stat_ptr(&g->children);
}

void lang_leave_group() { pop_stat_ptr(); }

lang_input_statement_type *lang_add_input_file(const char *name, lang_input_file_enum file_type,
                                               const char *target) {
  if (name != nullptr && name[0] == '=') {
    const std::size_t sysroot_len = std::strlen(vyn_sysroot != nullptr ? vyn_sysroot : "");
    const std::size_t len = std::strlen(name);
    char *full = static_cast<char *>(stat_alloc(sysroot_len + len));
    std::memcpy(full, vyn_sysroot != nullptr ? vyn_sysroot : "", sysroot_len);
    std::memcpy(full + sysroot_len, name + 1, len);  // the rest and its terminator
    const unsigned saved = input_flags.sysrooted;
    input_flags.sysrooted = 0;
    lang_input_statement_type *ret = new_afile(full, file_type, target, true);
    input_flags.sysrooted = saved;
    return ret;
  }
  return new_afile(name, file_type, target, true);
}

void lang_add_wild(wildcard_spec *filespec, wildcard_list *section_list, bool keep_sections) {
  // The grammar builds the list in reverse; restore source order.
  wildcard_list *reversed = nullptr;
  while (section_list != nullptr) {
    wildcard_list *next = section_list->next;
    section_list->next = reversed;
    reversed = section_list;
    section_list = next;
  }
  lang_wild_statement_type *w = new_stat<lang_wild_statement_type>(lang_wild_statement_enum);
  if (filespec != nullptr) {
    w->filename = filespec->name;
    w->filenames_sorted = filespec->sorted == by_name;
    w->section_flag_list = filespec->section_flag_list;
  }
  if (w->filename != nullptr && std::strcmp(w->filename, "*") == 0) w->filename = nullptr;
  w->section_list = reversed;
  w->keep_sections = keep_sections;
  lang_list_init(&w->children);
  if (w->filename != nullptr && std::strpbrk(w->filename, "*?[") == nullptr)
    lang_has_input_file = true;
  analyze_walk_wild_section_handler(w);
}

void lang_add_output(const char *name, int from_script) {
  // OUTPUT in a script does not override a name already set.
  if (!from_script || output_filename == nullptr) output_filename = name;
  (void)output_from_script;
}

void lang_add_output_format(const char *format, const char *big, const char *little,
                            int from_script) {
  if (output_target != nullptr && from_script && output_format_set) return;
  if (command_line.endian == ENDIAN_BIG && big != nullptr)
    format = big;
  else if (command_line.endian == ENDIAN_LITTLE && little != nullptr)
    format = little;
  if (output_target != nullptr && from_script) return;
  output_target = format;
  output_format_set = true;
}

void lang_add_entry(const char *name, bool cmdline) {
  if (entry_symbol.name == nullptr || cmdline || !entry_from_cmdline) {
    entry_symbol.name = name;
    entry_from_cmdline = cmdline;
  }
  (void)entry_from_script;
}

void lang_default_entry(const char *name) { entry_symbol_default = name; }

void lang_startup(const char *name) {
  if (startup_seen) einfo("%P%F: multiple STARTUP files\n");
  startup_seen = true;
  first_file->filename = name;
  first_file->local_sym_name = name;
  first_file->flags.real = 1;
}

void lang_float(bool maybe) { lang_float_flag = maybe; }

void lang_add_map(const char *) {}

void vynlang_add_undef(const char *name, bool cmdline) {
  zel_sym_chain *n = static_cast<zel_sym_chain *>(stat_alloc(sizeof(zel_sym_chain)));
  n->next = entry_symbol.next;
  entry_symbol.next = n;
  n->name = xstrdup(name);
  undef_from_cmdline |= cmdline;
  if (link_info.output_zel != nullptr) insert_undefined(n->name);
}

void vynlang_add_require_defined(const char *name) {
  vynlang_add_undef(name, true);
  require_defined_symbol *p =
      static_cast<require_defined_symbol *>(stat_alloc(sizeof(require_defined_symbol)));
  p->next = require_defined_symbol_list;
  p->name = xstrdup(name);
  require_defined_symbol_list = p;
}

void lang_add_gc_name(const char *name) {
  if (name == nullptr) return;
  zel_sym_chain *sym = static_cast<zel_sym_chain *>(stat_alloc(sizeof(zel_sym_chain)));
  sym->next = link_info.gc_sym_list;
  sym->name = name;
  link_info.gc_sym_list = sym;
}

void lang_add_unique(const char *name) {
  for (unique_sections *e = unique_section_list; e != nullptr; e = e->next)
    if (std::strcmp(e->name, name) == 0) return;
  unique_sections *e = static_cast<unique_sections *>(xmalloc(sizeof(unique_sections)));
  e->name = xstrdup(name);
  e->next = unique_section_list;
  unique_section_list = e;
}

namespace {
void add_nocrossref(lang_nocrossref *list, bool onlyfirst) {
  lang_nocrossrefs *n = static_cast<lang_nocrossrefs *>(xmalloc(sizeof(lang_nocrossrefs)));
  n->next = nocrossref_list;
  n->list = list;
  n->onlyfirst = onlyfirst;
  nocrossref_list = n;
  link_info.notice_all = true;
}
}  // namespace

void lang_add_nocrossref(lang_nocrossref *list) { add_nocrossref(list, false); }
void lang_add_nocrossref_to(lang_nocrossref *list) { add_nocrossref(list, true); }

void add_excluded_libs(const char *list) {
  const char *p = list;
  while (*p != '\0') {
    const char *end = std::strpbrk(p, ",:");
    if (end == nullptr) end = p + std::strlen(p);
    excluded_lib *entry = static_cast<excluded_lib *>(xmalloc(sizeof(excluded_lib)));
    entry->next = excluded_libs;
    const std::size_t n = static_cast<std::size_t>(end - p);
    char *name = static_cast<char *>(xmalloc(n + 1));
    std::memcpy(name, p, n);
    name[n] = '\0';
    entry->name = name;
    excluded_libs = entry;
    p = end;
    if (*p != '\0') ++p;
  }
}

void insert_undefined(const char *name) {
  if (link_info.hash == nullptr) return;
  zel_link_hash_entry *h = zel_link_hash_lookup(link_info.hash, name, true, false, true);
  if (h == nullptr) einfo("%P%F: zel_link_hash_lookup failed: %E\n");
  if (h->type == zel_link_hash_new) {
    h->type = zel_link_hash_undefined;
    h->u.undef.azel = nullptr;
    zel_link_add_undef(link_info.hash, h);
  }
}

lang_memory_region_type *lang_memory_region_lookup(const char *name, bool create) {
  if (name == nullptr) return nullptr;
  if (lang_memory_region_type *r = find_region(name)) {
    if (create)
      einfo("%P:%S: warning: redeclaration of memory region `%s'\n",
            static_cast<etree_type *>(nullptr), name);
    return r;
  }
  if (!create && std::strcmp(name, "*default*") != 0)
    einfo("%P:%S: warning: memory region `%s' not declared\n",
          static_cast<etree_type *>(nullptr), name);
  lang_memory_region_type *n =
      static_cast<lang_memory_region_type *>(stat_alloc(sizeof(lang_memory_region_type)));
  std::memset(static_cast<void *>(n), 0, sizeof *n);
  n->name_list.name = xstrdup(name);
  n->length = ~zel_size_type{0};
  *lang_memory_region_list_tail = n;
  lang_memory_region_list_tail = &n->next;
  return n;
}

void lang_memory_region_alias(const char *alias, const char *region_name) {
  if (std::strcmp(region_name, "*default*") == 0 || std::strcmp(alias, "*default*") == 0)
    einfo("%F%P:%S: error: alias for default memory region\n",
          static_cast<etree_type *>(nullptr));
  lang_memory_region_type *region = nullptr;
  for (lang_memory_region_type *r = lang_memory_region_list; r != nullptr; r = r->next)
    for (lang_memory_region_name *n = &r->name_list; n != nullptr; n = n->next) {
      if (std::strcmp(n->name, alias) == 0)
        einfo("%F%P:%S: error: redefinition of memory region alias `%s'\n",
              static_cast<etree_type *>(nullptr), alias);
      if (std::strcmp(n->name, region_name) == 0) region = r;
    }
  if (region == nullptr)
    einfo("%F%P:%S: error: memory region `%s' for alias `%s' does not exist\n",
          static_cast<etree_type *>(nullptr), region_name, alias);
  lang_memory_region_name *n =
      static_cast<lang_memory_region_name *>(stat_alloc(sizeof(lang_memory_region_name)));
  n->name = xstrdup(alias);
  n->next = region->name_list.next;
  region->name_list.next = n;
}

void lang_get_regions(lang_memory_region_type **region, lang_memory_region_type **lma_region,
                      const char *memspec, const char *lma_memspec, bool have_lma,
                      bool have_vma) {
  *lma_region = lang_memory_region_lookup(lma_memspec, false);
  if (lma_memspec != nullptr && !have_vma && std::strcmp(memspec, "*default*") == 0)
    *region = *lma_region;
  else
    *region = lang_memory_region_lookup(memspec, false);
  if (have_lma && lma_memspec != nullptr)
    einfo("%X%P:%S: section has both a load address and a load region\n",
          static_cast<etree_type *>(nullptr));
}

void lang_set_flags(lang_memory_region_type *ptr, const char *flags, int invert) {
  flagword *ptr_flags = invert ? &ptr->not_flags : &ptr->flags;
  for (; *flags != '\0'; ++flags) {
    switch (*flags) {
      case 'A': case 'a': *ptr_flags |= ALLOC; break;
      case 'R': case 'r': *ptr_flags |= READONLY; break;
      case 'W': case 'w': *ptr_flags |= DATA; break;
      case 'X': case 'x': *ptr_flags |= CODE; break;
      case 'L': case 'l': case 'I': case 'i': *ptr_flags |= ::LOAD; break;
      case '!':
        invert = !invert;
        ptr_flags = invert ? &ptr->not_flags : &ptr->flags;
        break;
      default:
        einfo("%P%F: invalid character %c (%d) in flags\n", *flags, *flags);
    }
  }
}

void lang_new_phdr(const char *name, etree_type *type, bool filehdr, bool phdrs, etree_type *at,
                   etree_type *flags) {
  lang_phdr *n = static_cast<lang_phdr *>(stat_alloc(sizeof(lang_phdr)));
  n->next = nullptr;
  n->name = name;
  n->type = static_cast<unsigned long>(exp_get_vma(type, 0, "program header type"));
  n->filehdr = filehdr;
  n->phdrs = phdrs;
  n->at = at;
  n->flags = flags;
  bool hdrs = n->type == 1 && (phdrs || filehdr);
  lang_phdr **pp = &lang_phdr_list;
  for (; *pp != nullptr; pp = &(*pp)->next) {
    if (hdrs && (*pp)->type == 1 && !((*pp)->filehdr || (*pp)->phdrs)) {
      if (!warned_phdrs_load)
        einfo("%X%P:%S: PHDRS and FILEHDR are not supported when prior PT_LOAD headers lack them\n",
              static_cast<etree_type *>(nullptr));
      warned_phdrs_load = true;
      hdrs = false;
    }
  }
  *pp = n;
}
