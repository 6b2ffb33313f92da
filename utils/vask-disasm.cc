// The disassembly display (-d, -D, -S): sections cut into blocks from one
// symbol to the next, instructions decoded through the disassembler record,
// raw bytes, elided zero runs, relocations under the instructions they
// patch, and source positions and source lines.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quill/alloc.h"
#include "quill/paths.h"
#include "smallprog.h"
#include "vask.h"

namespace {

// The text of one instruction as the disassembler prints it.
struct SFILE {
  char *buffer;
  std::size_t pos;
  std::size_t alloc;
};

constexpr std::size_t initial_sfile_size = 120;
constexpr std::size_t vma_text_size = 32;
constexpr int default_insn_octets_per_line = 4;
constexpr int default_data_octets_per_line = 16;
constexpr unsigned int default_skip_zeroes = 8;
constexpr unsigned int default_skip_zeroes_at_end = 3;
// Lines of context shown before the first line of a source position.
constexpr int show_preceding_context_lines = 5;
// The longest source-file name that a --prefix rewrite keeps.
constexpr std::size_t max_prefixed_name = 4096;
// Source files beyond this size are not shown: a line table may name any
// file on the machine.
constexpr off_t max_source_file_size = off_t{256} << 20;

int stdout_fprintf(void *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
int stdout_fprintf(void *stream, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vfprintf(static_cast<std::FILE *>(stream), format, args);
  va_end(args);
  return n;
}

int vask_sprintf(void *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
int vask_sprintf(void *stream, const char *format, ...) {
  SFILE *const f = static_cast<SFILE *>(stream);
  for (;;) {
    const std::size_t space = f->alloc - f->pos;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(f->buffer + f->pos, space, format, args);
    va_end(args);
    if (n < 0) return n;
    if (static_cast<std::size_t>(n) < space) {
      f->pos += static_cast<std::size_t>(n);
      return n;
    }
    f->alloc = (f->alloc + static_cast<std::size_t>(n)) * 2;
    f->buffer = static_cast<char *>(xrealloc(f->buffer, f->alloc));
  }
}

// ---------------------------------------------------------------------------
// Source files for -S.

struct print_file_list {
  print_file_list *next;
  std::string filename;  // the name as the line lookup gave it
  std::string modname;   // the name under which it was opened
  std::vector<char> map;
  std::vector<std::size_t> linemap;  // start of each ended line
  unsigned int last_line = 0;
  unsigned int max_printed = 0;
  bool first = true;
};

print_file_list *print_files = nullptr;
std::string prev_functionname;
bool have_prev_functionname = false;
long prev_line = -1;
unsigned int prev_discriminator = 0;

void reset_line_state() {
  while (print_files != nullptr) {
    print_file_list *const next = print_files->next;
    delete print_files;
    print_files = next;
  }
  prev_functionname.clear();
  have_prev_functionname = false;
  prev_line = -1;
  prev_discriminator = 0;
}

// Only regular files are read, opened without blocking, so that a name that
// points at a FIFO or a device cannot hang the dump.
bool slurp_file(const char *name, std::vector<char> *map) {
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= max_source_file_size;
  if (ok) {
    map->resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < map->size()) {
      const ssize_t n = read(fd, map->data() + got, map->size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ok = got == map->size();
  }
  close(fd);
  return ok;
}

// The start of every ended line; a line ends at "\n", "\r", "\n\r" or
// "\r\n".  The table grows as the line lengths seen so far suggest.
void index_file(print_file_list *p) {
  constexpr std::size_t first_guess_line_length = 40;
  constexpr std::size_t guess_step = 5;
  const std::size_t size = p->map.size();
  std::size_t guess = first_guess_line_length;
  p->linemap.reserve(size / guess + 1);

  const char *const map = p->map.data();
  std::size_t line_start = 0;
  std::size_t at = 0;
  while (at < size) {
    const char c = map[at++];
    if (c == '\n') {
      if (at < size && map[at] == '\r') ++at;
    } else if (c == '\r') {
      if (at < size && map[at] == '\n') ++at;
    } else {
      continue;
    }
    if (p->linemap.size() == p->linemap.capacity()) {
      guess = guess > guess_step ? guess - guess_step : 1;
      p->linemap.reserve(std::max(size / guess + 1, p->linemap.size() + 1));
    }
    p->linemap.push_back(line_start);
    line_start = at;
  }
}

print_file_list *try_print_file_open(const char *origname, const char *modname) {
  auto p = std::make_unique<print_file_list>();
  if (!slurp_file(modname, &p->map)) return nullptr;
  index_file(p.get());
  p->filename = origname;
  p->modname = modname;
  p->next = print_files;
  print_files = p.release();
  return print_files;
}

print_file_list *update_source_path(const char *filename) {
  if (print_file_list *const p = try_print_file_open(filename, filename)) return p;
  const char *const base = lbasename(filename);
  for (int i = 0; i < include_path_count; ++i) {
    const std::string modname = std::string(include_paths[i]) + "/" + base;
    if (print_file_list *const p = try_print_file_open(filename, modname.c_str())) return p;
  }
  return nullptr;
}

void print_line(const print_file_list *p, unsigned int line) {
  if (line < 1 || line > p->linemap.size()) return;
  const char *const map = p->map.data();
  const std::size_t size = p->map.size();
  std::size_t end = p->linemap[line - 1];
  const std::size_t start = end;
  while (end < size && map[end] != '\n' && map[end] != '\r') ++end;
  std::fwrite(map + start, 1, end - start, stdout);
  std::putchar('\n');
}

void dump_lines(const print_file_list *p, unsigned int from, unsigned int to) {
  if (p->map.empty()) return;
  for (; from <= to; ++from) print_line(p, from);
}

// The name under --prefix and --prefix-strip.
std::string prefixed_name(const char *filename) {
  const char *fname = filename;
  if (prefix_rovaz > 0) {
    int level = 0;
    for (const char *s = fname + 1; *s != '\0' && level < prefix_rovaz; ++s)
      if (*s == '/') {
        fname = s;
        ++level;
      }
  }
  std::string path(prefix, static_cast<std::size_t>(prefix_length));
  path.append(fname, std::min(std::strlen(fname), max_prefixed_name));
  return path;
}

void show_line(zel *file, asection *section, zel_vma addr_offset) {
  const char *filename = nullptr;
  const char *functionname = nullptr;
  unsigned int linenumber = 0;
  unsigned int discriminator = 0;
  if (!file->xvec->_zel_find_nearest_line(file, syms, section, addr_offset, &filename,
                                          &functionname, &linenumber, &discriminator))
    return;
  if (filename != nullptr && filename[0] == '\0') filename = nullptr;
  if (functionname != nullptr && functionname[0] == '\0') functionname = nullptr;

  std::string path;
  if (filename != nullptr && filename[0] == '/' && prefix != nullptr) {
    path = prefixed_name(filename);
    filename = path.c_str();
  }

  if (with_line_numbers) {
    if (functionname != nullptr && (!have_prev_functionname || prev_functionname != functionname))
      std::printf("%s():\n", functionname);
    if (linenumber > 0 &&
        (static_cast<long>(linenumber) != prev_line || discriminator != prev_discriminator)) {
      const char *const shown = filename != nullptr ? filename : "???";
      if (discriminator > 0)
        std::printf("%s:%u (discriminator %u)\n", shown, linenumber, discriminator);
      else
        std::printf("%s:%u\n", shown, linenumber);
    }
  }

  if (with_source_code && filename != nullptr && linenumber > 0) {
    print_file_list *p = print_files;
    while (p != nullptr && filename_cmp(p->filename.c_str(), filename) != 0) p = p->next;
    if (p == nullptr) p = update_source_path(filename);
    if (p != nullptr && linenumber != p->last_line) {
      long first_line;
      if (file_start_context && p->first) {
        first_line = 1;
      } else {
        first_line = static_cast<long>(linenumber) - show_preceding_context_lines;
        if (first_line <= 0) first_line = 1;
      }
      if (p->max_printed >= first_line)
        first_line = p->max_printed < linenumber ? p->max_printed + 1 : linenumber;
      dump_lines(p, static_cast<unsigned int>(first_line), linenumber);
      if (p->max_printed < linenumber) p->max_printed = linenumber;
      p->last_line = linenumber;
      p->first = false;
    }
  }

  if (functionname != nullptr && (!have_prev_functionname || prev_functionname != functionname)) {
    prev_functionname = functionname;
    have_prev_functionname = true;
  }
  if (linenumber > 0 && static_cast<long>(linenumber) != prev_line) prev_line = linenumber;
  if (discriminator != prev_discriminator) prev_discriminator = discriminator;
}

// ---------------------------------------------------------------------------
// Blocks.

bool is_compiler_marker(const char *name) {
  return std::strstr(name, "gnu_compiled") != nullptr ||
         std::strstr(name, "gcc2_compiled") != nullptr;
}

bool printable(zel_byte c) {
  constexpr zel_byte first_printable = 0x20;
  constexpr zel_byte delete_character = 0x7f;
  return c >= first_printable && c < delete_character;
}

// The address of a line: trimmed by `skip_addr_chars` characters and with
// its remaining leading zeros as blanks (at least one digit stays).
void print_line_address(zel *file, zel_vma vma, int skip_addr_chars) {
  char buf[vma_text_size];
  zel_sprintf_vma(file, buf, vma);
  char *const shown = buf + skip_addr_chars;
  for (char *p = shown; p[0] == '0' && p[1] != '\0'; ++p) *p = ' ';
  std::printf("%s:\t", shown);
}

// One chunk of raw bytes, reversed for little-endian chunks of several
// bytes; bytes beyond the buffer are not read.
void print_chunk(const disassemble_info *inf, const zel_byte *data, zel_size_type at,
                 zel_size_type chunk, zel_size_type limit) {
  const bool reverse = chunk > 1 && inf->display_endian == ZEL_ENDIAN_LITTLE;
  for (zel_size_type k = 0; k < chunk; ++k) {
    const zel_size_type index = reverse ? at + chunk - 1 - k : at + k;
    if (index < limit) std::printf("%02x", data[index]);
  }
  std::putchar(' ');
}

struct block_relocs {
  arelent **cursor;
  arelent **end;
  zel_vma rel_offset;
};

void print_inline_reloc(zel *file, const asection *section, disassemble_info *inf,
                        zel_vma rel_offset, arelent *q) {
  if (wide_output)
    std::putchar('\t');
  else
    std::printf("\t\t\t");
  vask_print_value(section->vma - rel_offset + q->address, inf, true);

  if (q->howto == nullptr)
    std::printf(": *unknown*\t");
  else if (q->howto->name != nullptr)
    std::printf(": %s\t", q->howto->name);
  else
    std::printf(": %d\t", q->howto->type);

  asymbol *const sym = q->sym_ptr_ptr != nullptr ? *q->sym_ptr_ptr : nullptr;
  if (sym == nullptr) {
    std::printf("*unknown*");
  } else if (sym->name != nullptr && sym->name[0] != '\0') {
    vask_print_symname(file, inf, sym);
  } else {
    const char *sec_name =
        sym->section != nullptr && sym->section->name != nullptr ? sym->section->name : "";
    if (sec_name[0] == '\0') sec_name = "*unknown*";
    std::printf("%s", sec_name);
  }

  if (q->addend != 0) {
    if (static_cast<zel_signed_vma>(q->addend) < 0) {
      std::printf("-0x");
      vask_print_value(-q->addend, inf, true);
    } else {
      std::printf("+0x");
      vask_print_value(q->addend, inf, true);
    }
  }
  std::printf("\n");
}

void disassemble_bytes(disassemble_info *inf, disassembler_ftype disassemble_fn, bool insns,
                       const zel_byte *data, zel_vma start_offset, zel_vma stop_offset,
                       block_relocs *relocs) {
  auto *const aux = static_cast<vask_disasm_info *>(inf->application_data);
  zel *const file = aux->azel;
  asection *const section = inf->section;
  const unsigned int opb = inf->octets_per_byte;
  const zel_size_type data_limit = inf->buffer_length;

  int octets_per_line = insn_width != 0
                            ? insn_width
                            : (insns ? default_insn_octets_per_line : default_data_octets_per_line);
  SFILE sfile{static_cast<char *>(xmalloc(initial_sfile_size)), 0, initial_sfile_size};
  sfile.buffer[0] = '\0';

  int skip_addr_chars = 0;
  if (!prefix_addresses) {
    char buf[vma_text_size];
    zel_sprintf_vma(file, buf, section->vma + section->size / opb);
    int zeros = 0;
    while (buf[zeros] == '0') ++zeros;
    if (zeros != 0 && !(buf[zeros] == '\0' && section->vma != 0))
      skip_addr_chars = (zeros - 1) & ~3;
  }

  const bool show_raw = prefix_addresses ? show_raw_insn == 1 : show_raw_insn != -1;
  inf->insn_info_valid = 0;
  int previous_octets = static_cast<int>(opb);
  std::string characters;

  zel_vma addr_offset = start_offset;
  while (addr_offset < stop_offset) {
    aux->reloc = nullptr;
    const zel_size_type here = addr_offset * opb;
    const zel_size_type stop_octet = stop_offset * opb;
    int octets = 0;
    bool need_nl = false;

    zel_size_type zero_end = here;
    const bool may_skip =
        !disassemble_zeroes && (inf->insn_info_valid == 0 || inf->branch_delay_insns == 0);
    if (may_skip)
      while (zero_end < stop_octet && zero_end < data_limit && data[zero_end] == 0) ++zero_end;
    const zel_size_type zero_run = zero_end - here;
    if (may_skip && zero_run > 0 &&
        (zero_run >= inf->skip_zeroes ||
         (zero_end == stop_octet && zero_run < inf->skip_zeroes_at_end))) {
      // Inside code, a run is cut to whole words, so that an instruction
      // that begins with a zero byte is not swallowed.
      if (zero_end != stop_octet) zero_end = here + (zero_run & ~zel_size_type{3});
      octets = static_cast<int>(zero_end - here);
      if (display_file_offsets && zero_end != stop_octet)
        std::printf("\t... (skipping %d zeroes, resuming at file offset: 0x%lx)\n",
                    octets / static_cast<int>(opb),
                    static_cast<unsigned long>(section->filepos + addr_offset +
                                               static_cast<zel_vma>(octets) / opb));
      else
        std::printf("\t...\n");
    } else {
      if (with_line_numbers || with_source_code) show_line(file, section, addr_offset);

      if (!prefix_addresses) {
        print_line_address(file, section->vma + addr_offset, skip_addr_chars);
      } else {
        aux->require_sec = true;
        vask_print_address(section->vma + addr_offset, inf);
        aux->require_sec = false;
        std::putchar(' ');
      }

      if (insns) {
        sfile.pos = 0;
        sfile.buffer[0] = '\0';
        inf->fprintf_func = vask_sprintf;
        inf->stream = &sfile;
        inf->bytes_per_line = 0;
        inf->bytes_per_chunk = 0;
        inf->flags = disassemble_all ? DISASSEMBLE_DATA : 0;
        if (machine != nullptr) inf->flags |= USER_SPECIFIED_MACHINE_TYPE;
        if (inf->disassembler_needs_relocs && (file->flags & (EXEC_P | DYNAMIC)) == 0 &&
            relocs->cursor < relocs->end) {
          const zel_signed_vma distance = static_cast<zel_signed_vma>(
              (*relocs->cursor)->address - (relocs->rel_offset + addr_offset));
          if (distance == 0 ||
              (distance > 0 && distance < previous_octets / static_cast<int>(opb))) {
            inf->flags |= INSN_HAS_RELOC;
            aux->reloc = *relocs->cursor;
          }
        }
        if (!disassemble_all && (section->flags & (CODE | CONTENTS)) == (CODE | CONTENTS))
          inf->stop_vma = section->vma + stop_offset;

        octets = disassemble_fn(section->vma + addr_offset, inf);

        inf->stop_vma = 0;
        inf->fprintf_func = stdout_fprintf;
        inf->stream = stdout;
        if (insn_width == 0 && inf->bytes_per_line != 0) octets_per_line = inf->bytes_per_line;
        if (octets < static_cast<int>(opb)) {
          if (sfile.pos != 0) std::printf("%s\n", sfile.buffer);
          if (octets >= 0) {
            non_fatal("disassemble_fn returned length %d", octets);
            exit_status = 1;
          }
          break;
        }
        previous_octets = octets;
      } else {
        zel_size_type length = static_cast<zel_size_type>(octets_per_line);
        if (here + length > stop_octet) length = stop_octet - here;
        octets = static_cast<int>(length);
        characters.clear();
        for (zel_size_type j = here; j < here + length && j < data_limit; ++j)
          characters.push_back(printable(data[j]) ? static_cast<char>(data[j]) : '.');
      }

      const zel_size_type chunk = inf->bytes_per_chunk > 0 ? inf->bytes_per_chunk : 1;
      const zel_size_type line_octets = static_cast<zel_size_type>(octets_per_line);
      const zel_size_type total = static_cast<zel_size_type>(octets);
      zel_size_type shown = total;
      if (show_raw) {
        if (shown > line_octets && !prefix_addresses && !wide_output) shown = line_octets;
        for (zel_size_type j = here; j < here + shown; j += chunk)
          print_chunk(inf, data, j, chunk, std::min(data_limit, here + total));
        for (zel_size_type pad = shown; pad < line_octets; pad += chunk) {
          for (zel_size_type k = 0; k < chunk; ++k) std::printf("  ");
          std::putchar(' ');
        }
        if (insns)
          std::putchar('\t');
        else
          std::printf("    ");
      }

      if (insns)
        std::fputs(sfile.buffer, stdout);
      else
        std::fputs(characters.c_str(), stdout);

      if (show_raw) {
        zel_size_type done = std::max(shown, line_octets);
        while (done < total) {
          std::putchar('\n');
          const zel_size_type first = here + done;
          print_line_address(file, section->vma + first / opb, skip_addr_chars);
          done = std::min(done + line_octets, total);
          for (zel_size_type j = first; j < here + done; j += chunk)
            print_chunk(inf, data, j, chunk, std::min(data_limit, here + total));
        }
      }

      if (!wide_output)
        std::putchar('\n');
      else
        need_nl = true;
    }

    while (relocs->cursor < relocs->end &&
           (*relocs->cursor)->address <
               relocs->rel_offset + addr_offset + static_cast<zel_vma>(octets) / opb) {
      if (dump_reloc_info || dump_dynamic_reloc_info) {
        print_inline_reloc(file, section, inf, relocs->rel_offset, *relocs->cursor);
        need_nl = false;
      }
      ++relocs->cursor;
    }
    if (need_nl) std::putchar('\n');
    addr_offset += static_cast<zel_vma>(octets) / opb;
  }
  std::free(sfile.buffer);
}

bool symbol_valid(asymbol *sym, disassemble_info *inf) {
  return inf->symbol_is_valid == nullptr || inf->symbol_is_valid(sym, inf);
}

// Relocations of a section, sorted by address; null when there are none.
arelent **read_section_relocs(zel *file, asection *section, long *count) {
  *count = 0;
  const long relsize = zel_get_reloc_upper_bound(file, section);
  if (relsize < 0) {
    report_unreadable(file);
    return nullptr;
  }
  if (relsize == 0) return nullptr;
  arelent **const relbuf = static_cast<arelent **>(xmalloc(static_cast<std::size_t>(relsize)));
  *count = zel_canonicalize_reloc(file, section, relbuf, syms);
  if (*count < 0) {
    report_unreadable(file);
    std::free(relbuf);
    *count = 0;
    return nullptr;
  }
  std::qsort(relbuf, static_cast<std::size_t>(*count), sizeof(arelent *), compare_relocs);
  return relbuf;
}

void disassemble_section(zel *file, asection *section, disassemble_info *inf) {
  auto *const aux = static_cast<vask_disasm_info *>(inf->application_data);
  const unsigned int opb = inf->octets_per_byte;

  if (!disassemble_all && only_list == nullptr &&
      (section->flags & (CODE | CONTENTS)) != (CODE | CONTENTS))
    return;
  if (!process_section_p(section)) return;
  const zel_size_type datasize = section->size;
  if (datasize == 0) return;

  zel_vma addr_offset = start_address != no_address && start_address >= section->vma
                            ? start_address - section->vma
                            : 0;
  zel_vma stop_offset = datasize / opb;
  if (stop_address != no_address) {
    if (stop_address < section->vma) return;
    if (stop_address - section->vma < stop_offset) stop_offset = stop_address - section->vma;
  }
  if (addr_offset >= stop_offset) return;

  arelent **own_relocs = nullptr;
  block_relocs relocs{nullptr, nullptr, 0};
  if (aux->dynrelbuf != nullptr) {
    relocs = {aux->dynrelbuf, aux->dynrelbuf + aux->dynrelcount, section->vma};
  } else if ((section->flags & RELOC) != 0 && (dump_reloc_info || inf->disassembler_needs_relocs)) {
    long count = 0;
    own_relocs = read_section_relocs(file, section, &count);
    if (own_relocs != nullptr) relocs = {own_relocs, own_relocs + count, 0};
  }

  zel_byte *data = nullptr;
  if (!zel_malloc_and_get_section(file, section, &data) || data == nullptr) {
    non_fatal("Reading section %s failed because: %s", section->name, zel_errmsg(zel_get_error()));
    std::free(data);
    std::free(own_relocs);
    return;
  }

  aux->sec = section;
  inf->buffer = data;
  inf->buffer_vma = section->vma;
  inf->buffer_length = static_cast<unsigned int>(datasize);
  inf->section = section;

  while (relocs.cursor < relocs.end && (*relocs.cursor)->address < relocs.rel_offset + addr_offset)
    ++relocs.cursor;

  std::printf("\nDisassembly of section %s:\n", section->name);

  long place = 0;
  aux->require_sec = true;
  asymbol *sym = find_symbol_for_address(section->vma + addr_offset, inf, &place);
  aux->require_sec = false;

  while (addr_offset < stop_offset) {
    const zel_vma addr = section->vma + addr_offset;

    if (sym != nullptr && symbol_address(sym) <= addr) {
      long x = place;
      while (x < sorted_symcount && symbol_address(sorted_syms[x]) <= addr) ++x;
      inf->symbols = sorted_syms + place;
      inf->num_symbols = static_cast<int>(x - place);
      inf->symtab_pos = static_cast<int>(place);
    } else {
      inf->symbols = nullptr;
      inf->num_symbols = 0;
      inf->symtab_pos = -1;
    }

    if (!prefix_addresses) {
      inf->fprintf_func(inf->stream, "\n");
      vask_print_addr_with_sym(file, section, sym, addr, inf, false);
      inf->fprintf_func(inf->stream, ":\n");
    }

    asymbol *nextsym = nullptr;
    if (sym != nullptr && symbol_address(sym) > addr) {
      nextsym = sym;
    } else if (sym != nullptr) {
      const zel_vma sym_value = symbol_address(sym);
      while (place < sorted_symcount && (sorted_syms[place]->section != section ||
                                         symbol_address(sorted_syms[place]) <= sym_value ||
                                         !symbol_valid(sorted_syms[place], inf)))
        ++place;
      nextsym = place < sorted_symcount ? sorted_syms[place] : nullptr;
    }

    zel_vma nextstop_offset;
    if (sym != nullptr && symbol_address(sym) > addr)
      nextstop_offset = symbol_address(sym) - section->vma;
    else if (nextsym == nullptr)
      nextstop_offset = stop_offset;
    else
      nextstop_offset = symbol_address(nextsym) - section->vma;
    if (nextstop_offset > stop_offset || nextstop_offset <= addr_offset)
      nextstop_offset = stop_offset;

    // Data objects inside code are dumped as data.
    const bool insns = disassemble_all || sym == nullptr || sym->section != section ||
                       symbol_address(sym) > addr || (sym->flags & SYM_FUNCTION) != 0 ||
                       ((sym->flags & SYM_OBJECT) == 0 && !is_compiler_marker(sym->name));

    disassemble_bytes(inf, aux->disassemble_fn, insns, data, addr_offset, nextstop_offset, &relocs);
    addr_offset = nextstop_offset;
    sym = nextsym;
  }

  inf->buffer = nullptr;
  inf->buffer_length = 0;
  std::free(data);
  std::free(own_relocs);
}

}  // namespace

int compare_relocs(const void *ap, const void *bp) {
  const arelent *const a = *static_cast<const arelent *const *>(ap);
  const arelent *const b = *static_cast<const arelent *const *>(bp);
  if (a->address != b->address) return a->address < b->address ? -1 : 1;
  // Equal addresses keep the library's order.
  if (a == b) return 0;
  return std::less<const arelent *>()(a, b) ? -1 : 1;
}

void disassemble_data(zel *file) {
  reset_line_state();
  build_sorted_syms();

  disassemble_info disasm_info;
  init_disassemble_info(&disasm_info, stdout, stdout_fprintf);
  vask_disasm_info aux{};
  aux.azel = file;
  disasm_info.application_data = &aux;
  disasm_info.print_address_func = vask_print_address;
  disasm_info.symbol_at_address_func = vask_symbol_at_address;

  if (machine != nullptr) {
    const zel_arch_info_type *const info = zel_scan_arch(machine);
    if (info == nullptr) fatal("can't use supplied machine %s", machine);
    file->arch_info = info;
  }

  if (endian != ZEL_ENDIAN_UNKNOWN) {
    // The file keeps a private copy of its vector with the chosen data
    // byte order for the rest of its life.
    auto *const xvec = static_cast<zel_target *>(zel_alloc(file, sizeof(zel_target)));
    if (xvec == nullptr) zel_fatal(zel_get_archive_filename(file));
    std::memcpy(static_cast<void *>(xvec), file->xvec, sizeof(zel_target));
    xvec->byteorder = endian;
    file->xvec = xvec;
  }

  aux.disassemble_fn = disassembler(file);
  if (aux.disassemble_fn == nullptr) {
    non_fatal("can't disassemble for architecture %s\n",
              zel_printable_arch_mach(zel_get_arch(file), 0));
    exit_status = 1;
    free_sorted_syms();
    return;
  }

  disasm_info.flavour = zel_get_flavour(file);
  disasm_info.arch = zel_get_arch(file);
  disasm_info.mach = zel_get_mach(file);
  disasm_info.disassembler_options = disassembler_options;
  disasm_info.octets_per_byte = zel_octets_per_byte(file);
  disasm_info.skip_zeroes = default_skip_zeroes;
  disasm_info.skip_zeroes_at_end = default_skip_zeroes_at_end;
  disasm_info.disassembler_needs_relocs = false;
  if (file->xvec->byteorder == ZEL_ENDIAN_BIG) {
    disasm_info.endian = disasm_info.display_endian = ZEL_ENDIAN_BIG;
  } else if (file->xvec->byteorder == ZEL_ENDIAN_LITTLE) {
    disasm_info.endian = disasm_info.display_endian = ZEL_ENDIAN_LITTLE;
  } else {
    disasm_info.endian = ZEL_ENDIAN_UNKNOWN;
  }
  disassemble_init_for_target(&disasm_info);

  if (dump_dynamic_reloc_info) {
    const long relsize = file->xvec->_zel_get_dynamic_reloc_upper_bound(file);
    if (relsize < 0) report_unreadable(file);
    if (relsize > 0) {
      aux.dynrelbuf = static_cast<arelent **>(xmalloc(static_cast<std::size_t>(relsize)));
      aux.dynrelcount = file->xvec->_zel_canonicalize_dynamic_reloc(file, aux.dynrelbuf, dynsyms);
      if (aux.dynrelcount < 0) {
        report_unreadable(file);
        std::free(aux.dynrelbuf);
        aux.dynrelbuf = nullptr;
        aux.dynrelcount = 0;
      }
      std::qsort(aux.dynrelbuf, static_cast<std::size_t>(aux.dynrelcount), sizeof(arelent *),
                 compare_relocs);
    }
  }

  disasm_info.symtab = sorted_syms;
  disasm_info.symtab_size = static_cast<int>(sorted_symcount);

  for (asection *sec = file->sections; sec != nullptr; sec = sec->next)
    disassemble_section(file, sec, &disasm_info);

  std::free(aux.dynrelbuf);
  free_sorted_syms();
  reset_line_state();
}
