// The S/390 and TILE-Gx hooks of an incremental update on made-up counts:
// the GOT, GOT-PLT and PLT re-created at the previous sizes, the recorded
// entries kept at their slots with the dynamic relocations a full link
// gives them, new PLT entries in the free slots, and the update ended with
// the status that asks for a full link when an entry cannot be kept or
// placed.  Each case publishes its own target and options, so each runs in
// a child process of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "fuzz/mandrel_fuzz_util.h"
#include "mandrel/elf_object_writer.h"
#include "mandrel/errors.h"
#include "mandrel/layout.h"
#include "mandrel/options.h"
#include "mandrel/output.h"
#include "mandrel/parameters.h"
#include "mandrel/rela-target.h"
#include "mandrel/symtab.h"
#include "mandrel/target-select.h"
#include "mandrel/target.h"

namespace {

using namespace mandrel;

constexpr int em_s390 = 22;
constexpr int em_tilegx = 191;
constexpr int fallback_status = 2;
// GOT types the two back ends share.
constexpr unsigned got_standard = 0, got_tls_offset = 1, got_tls_pair = 2, got_tls_desc = 3;

struct Flavour {
  const char *name;
  int machine, size;
  bool big_endian;
};

const Flavour s390_flavours[] = {{"s390x", em_s390, 64, true}, {"s390", em_s390, 32, true}};
const Flavour tilegx_flavours[] = {{"tilegx 64 le", em_tilegx, 64, false},
                                   {"tilegx 32 be", em_tilegx, 32, true}};

// An update's target, options and tables, published as main publishes them.
struct Update {
  // The table keeps a reference to the script: it must outlive the table.
  Version_script_info no_version_script;
  Symbol_table symtab{64, no_version_script};
  Command_line *cmdline;
  std::unique_ptr<Layout> layout;
  Target *target;
  unsigned word;

  // The hooks at the target's own class and byte order.
  template <typename Fn>
  auto call(Fn fn) {
    const int size = target->get_size();
    const bool big = target->is_big_endian();
    using std::false_type, std::true_type;
    typedef std::integral_constant<int, 32> S32;
    typedef std::integral_constant<int, 64> S64;
    if (size == 64 && big)
      return fn(S64(), true_type(), static_cast<Sized_target<64, true> *>(target));
    if (size == 64) return fn(S64(), false_type(), static_cast<Sized_target<64, false> *>(target));
    if (big) return fn(S32(), true_type(), static_cast<Sized_target<32, true> *>(target));
    return fn(S32(), false_type(), static_cast<Sized_target<32, false> *>(target));
  }

  // Without `update`, the options are those of an ordinary link, so that
  // an object can be read without recording it for the next update.
  Update(const Flavour &f, const char *output_kind, bool update = true) {
    static Errors errors("update_got_plt_test");
    set_parameters_errors(&errors);
    cmdline = new Command_line;
    std::vector<const char *> argv = {"-z", "norelro", "-o", "out"};
    if (update) argv.push_back("--incremental-update");
    if (output_kind != nullptr) argv.push_back(output_kind);
    argv.push_back("in.o");
    cmdline->process(static_cast<int>(argv.size()), argv.data());
    set_parameters_options(&cmdline->options());
    target = select_target(nullptr, 0, f.machine, f.size, f.big_endian, 0, 0);
    set_parameters_target(target);
    set_parameters_doing_static_link(false);
    layout = std::make_unique<Layout>(1, &cmdline->script_options());
    word = static_cast<unsigned>(f.size / 8);
  }

  Output_data_got_base *init(unsigned got_count, unsigned plt_count) {
    return call([&](auto, auto, auto *t) {
      return t->init_got_plt_for_update(&symtab, layout.get(), got_count, plt_count);
    });
  }
  void keep_global(unsigned i, Symbol *sym, unsigned type) {
    call([&](auto, auto, auto *t) {
      t->reserve_global_got_entry(i, sym, type);
      return 0;
    });
  }
  void keep_plt(unsigned i, Symbol *sym) {
    call([&](auto, auto, auto *t) {
      t->register_global_plt_entry(&symtab, layout.get(), i, sym);
      return 0;
    });
  }
  // A new PLT entry, as the scan of a changed input asks for it.
  void new_plt_entry(Symbol *sym) {
    Output_section_data *plt = data_of(".plt").at(0);
    call([&](auto size, auto big_endian, auto *) {
      static_cast<Rela_plt<decltype(size)::value, decltype(big_endian)::value> *>(plt)->add_entry(
          &symtab, layout.get(), sym);
      return 0;
    });
  }

  // The output data of a section, in layout order.
  std::vector<Output_section_data *> data_of(const char *name) const {
    std::vector<Output_section_data *> out;
    if (const Output_section *os = layout->find_output_section(name))
      for (const auto &p : os->input_sections()) out.push_back(p.output_section_data());
    return out;
  }
  size_t reloc_count(const char *name) const {
    size_t n = 0;
    for (Output_section_data *d : data_of(name))
      n += static_cast<size_t>(static_cast<Output_data_reloc_generic *>(d)->current_data_size());
    return n / (word == 8 ? 24 : 12);
  }
  size_t relative_count(const char *name) const {
    size_t n = 0;
    for (Output_section_data *d : data_of(name))
      n += static_cast<Output_data_reloc_generic *>(d)->relative_reloc_count();
    return n;
  }

  Symbol *define(const char *name, vadeda::STT type, vadeda::STV visibility = vadeda::STV_DEFAULT) {
    Symbol *sym = symtab.define_as_constant(name, nullptr, Symbol_table::PREDEFINED, 0x1000, 8,
                                            type, vadeda::STB_GLOBAL, visibility, 0, false, false);
    EXPECT_NE(sym, nullptr) << name;
    return sym;
  }
};

// Runs body in a child with its own parameters: its failures are the
// child's status 1; a body that ends in a fallback checks what came
// before it first.
void in_child(const std::function<void()> &body, int status = 0, const char *message = "") {
  EXPECT_EXIT(
      {
        body();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(status), message);
}
const char *const out_of_plt = "out of patch space \\(PLT\\); relink with --incremental-full";

// The tables of an S/390 update: the GOT-PLT header and a word per
// previous entry, no IRELATIVE words and the main GOT in .got; a .plt of
// the first entry and the previous ones, 32 bytes each; entries kept at
// their slots and new ones in the free slots, first fit, until none is
// left.
TEST(S390Update, SlotsKeptAndTaken) {
  for (const Flavour &f : s390_flavours) {
    SCOPED_TRACE(f.name);
    in_child(
        [&] {
          Update u(f, nullptr);
          Output_data_got_base *got = u.init(10, 4);
          ASSERT_NE(got, nullptr);
          const auto pieces = u.data_of(".got");
          ASSERT_EQ(pieces.size(), 3u);
          EXPECT_EQ(pieces[0]->data_size(), off_t(7 * u.word));
          EXPECT_EQ(pieces[1]->data_size(), 0);
          EXPECT_EQ(pieces[2], got);
          EXPECT_EQ(got->data_size(), off_t(10 * u.word));
          ASSERT_EQ(u.data_of(".plt").size(), 1u);
          EXPECT_EQ(u.data_of(".plt")[0]->data_size(), 160);
          EXPECT_EQ(u.target->plt_entry_count(), 4u);
          EXPECT_EQ(u.target->plt_entry_size(), 32u);
          EXPECT_EQ(u.target->first_plt_entry_offset(), 32u);

          Symbol *kept = u.define("kept", vadeda::STT_FUNC);
          Symbol *other = u.define("other", vadeda::STT_FUNC);
          u.keep_plt(2, kept);
          EXPECT_EQ(kept->plt_offset(), 96u);
          u.keep_plt(0, other);
          EXPECT_EQ(other->plt_offset(), 32u);
          EXPECT_EQ(u.reloc_count(".rela.plt"), 2u);
          // The free entries 1 and 3, in order; then none.
          const std::vector<unsigned> expected = {64, 128};
          for (unsigned off : expected) {
            Symbol *sym = u.define(("new" + std::to_string(off)).c_str(), vadeda::STT_FUNC);
            u.new_plt_entry(sym);
            EXPECT_EQ(sym->plt_offset(), off);
          }
          EXPECT_EQ(u.reloc_count(".rela.plt"), 4u);
          Symbol *last = u.define("last", vadeda::STT_FUNC);
          ASSERT_FALSE(::testing::Test::HasFailure());
          u.new_plt_entry(last);
        },
        fallback_status, out_of_plt);
  }
}

// Recorded GOT words of global symbols: a known value needs no
// relocation, an IFUNC symbol of a shared library a GLOB_DAT, and a TLS
// pair takes two words with two relocations that name the symbol.
TEST(S390Update, GlobalGotEntries) {
  struct Case {
    const char *name;
    const char *output_kind;
    vadeda::STT type;
    vadeda::STV visibility;
    unsigned got_type;
    size_t relocs, relative;
  };
  const Case cases[] = {
      {"known value", nullptr, vadeda::STT_OBJECT, vadeda::STV_DEFAULT, got_standard, 0, 0},
      {"ifunc of a shared library", "-shared", vadeda::STT_GNU_IFUNC, vadeda::STV_DEFAULT,
       got_standard, 1, 0},
      {"hidden in a shared library", "-shared", vadeda::STT_OBJECT, vadeda::STV_HIDDEN,
       got_standard, 1, 1},
      {"tls offset", nullptr, vadeda::STT_TLS, vadeda::STV_DEFAULT, got_tls_offset, 1, 0},
      {"tls pair", nullptr, vadeda::STT_TLS, vadeda::STV_DEFAULT, got_tls_pair, 2, 0},
  };
  for (const Flavour &f : s390_flavours)
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(f.name) + ", " + c.name);
      in_child([&] {
        Update u(f, c.output_kind);
        u.init(6, 0);
        Symbol *sym = u.define("sym", c.type, c.visibility);
        u.keep_global(4, sym, c.got_type);
        EXPECT_EQ(sym->got_offset(c.got_type), 4 * u.word);
        EXPECT_EQ(u.reloc_count(".rela.dyn"), c.relocs);
        EXPECT_EQ(u.relative_count(".rela.dyn"), c.relative);
      });
    }
}

// What the previous output records but the re-created tables cannot hold
// ends the update with the full-link status: a GOT index past the GOT, a
// pair whose second word is past it, a PLT index past the PLT, an unknown
// GOT type, and an IRELATIVE PLT entry, for which no word was left.
TEST(S390Update, EntriesOutsideTheTablesFallBack) {
  struct Case {
    const char *name;
    std::function<void(Update &)> step;
    const char *message;
  };
  const Case cases[] = {
      {"GOT index", [](Update &u) { u.keep_global(6, u.define("g", vadeda::STT_OBJECT), 0); },
       "GOT entry 6 of the previous output is outside its GOT of 6 entries"},
      {"second word of a pair",
       [](Update &u) { u.keep_global(5, u.define("t", vadeda::STT_TLS), got_tls_pair); },
       "GOT entry 5 of the previous output is outside its GOT of 6 entries"},
      {"huge GOT index",
       [](Update &u) { u.keep_global(0xffffffffu, u.define("t", vadeda::STT_TLS), got_tls_pair); },
       "GOT entry 4294967295 of the previous output is outside"},
      {"unknown GOT type",
       [](Update &u) { u.keep_global(1, u.define("g", vadeda::STT_OBJECT), 9); },
       "GOT entry 1 of the previous output has unknown type 9"},
      {"PLT index", [](Update &u) { u.keep_plt(3, u.define("f", vadeda::STT_FUNC)); },
       "PLT entry 3 of the previous output is outside its PLT of 3 entries"},
      {"kept IRELATIVE entry",
       [](Update &u) { u.keep_plt(0, u.define("i", vadeda::STT_GNU_IFUNC, vadeda::STV_HIDDEN)); },
       "IRELATIVE PLT entry of i cannot be updated in place"},
      {"new IRELATIVE entry",
       [](Update &u) { u.new_plt_entry(u.define("i", vadeda::STT_GNU_IFUNC, vadeda::STV_HIDDEN)); },
       "IRELATIVE PLT entry of i cannot be updated in place"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          Update u(s390_flavours[0], nullptr);
          u.init(6, 3);
          c.step(u);
          std::exit(0);
        },
        ::testing::ExitedWithCode(fallback_status),
        std::string(c.message) + ".*relink with --incremental-full");
  }
}

// A local symbol's recorded words, on an object read as the linker reads
// it: a standard word gets a relative relocation only in position-
// independent output, a TLS pair one module relocation for its two words.
TEST(S390Update, LocalGotEntries) {
  struct Case {
    const char *name;
    const char *output_kind;
    unsigned got_type;
    size_t relocs;
  };
  const Case cases[] = {
      {"standard in an executable", nullptr, got_standard, 0},
      {"standard in a PIE", "-pie", got_standard, 1},
      {"tls offset", nullptr, got_tls_offset, 1},
      {"tls pair", nullptr, got_tls_pair, 1},
  };
  elf_writer::Object o;
  o.machine = em_s390;
  o.is64 = true;
  o.big_endian = true;
  o.sections.push_back({".data", 1, 3, std::string(8, '\0'), 8, {}});
  o.symbols.push_back({"local", 0, 8, 0x01, 1});
  const std::string bytes = o.write();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    in_child([&] {
      Update u(s390_flavours[0], c.output_kind, false);
      u.init(4, 0);
      mandrel_fuzz::Scratch_file scratch(reinterpret_cast<const uint8_t *>(bytes.data()),
                                         bytes.size());
      mandrel_fuzz::Fuzz_task task;
      bool read = false;
      mandrel_fuzz::read_object(scratch, task, [&](Object *object) {
        read = true;
        auto *relobj = static_cast<Sized_relobj<64, true> *>(object);
        static_cast<Sized_target<64, true> *>(u.target)->reserve_local_got_entry(2, relobj, 1,
                                                                                 c.got_type);
        EXPECT_EQ(relobj->local_got_offset(1, c.got_type), 16u);
        EXPECT_EQ(u.reloc_count(".rela.dyn"), c.relocs);
      });
      EXPECT_TRUE(read);
    });
  }
}

// The tables of a TILE-Gx update: a GOT of the previous words and one
// more, a .got.plt of its two header words and a word per previous entry,
// a .plt of the first entry and the previous ones, 40 bytes each.
TEST(TileGxUpdate, SlotsKeptAndTaken) {
  for (const Flavour &f : tilegx_flavours) {
    SCOPED_TRACE(f.name);
    in_child(
        [&] {
          Update u(f, "-shared");
          Output_data_got_base *got = u.init(10, 3);
          ASSERT_NE(got, nullptr);
          EXPECT_EQ(got->data_size(), off_t(11 * u.word));
          const auto got_plt = u.data_of(".got.plt");
          ASSERT_EQ(got_plt.size(), 2u);
          EXPECT_EQ(got_plt[0]->data_size(), off_t(5 * u.word));
          EXPECT_EQ(got_plt[1]->data_size(), 0);
          ASSERT_EQ(u.data_of(".plt").size(), 1u);
          EXPECT_EQ(u.data_of(".plt")[0]->data_size(), 160);

          Symbol *kept = u.define("kept", vadeda::STT_FUNC);
          u.keep_plt(1, kept);
          EXPECT_EQ(kept->plt_offset(), 80u);
          EXPECT_EQ(u.reloc_count(".rela.plt"), 1u);
          const std::vector<unsigned> expected = {40, 120};
          for (unsigned off : expected) {
            Symbol *sym = u.define(("new" + std::to_string(off)).c_str(), vadeda::STT_FUNC);
            u.new_plt_entry(sym);
            EXPECT_EQ(sym->plt_offset(), off);
          }
          Symbol *tls = u.define("tls", vadeda::STT_TLS);
          u.keep_global(4, tls, got_tls_pair);
          EXPECT_EQ(tls->got_offset(got_tls_pair), 4 * u.word);
          EXPECT_EQ(u.reloc_count(".rela.dyn"), 2u);
          EXPECT_EQ(u.relative_count(".rela.dyn"), 0u);
          // The last word, past the previous GOT, is there; one more is not.
          u.keep_global(10, u.define("g", vadeda::STT_OBJECT, vadeda::STV_HIDDEN), got_standard);
          EXPECT_EQ(u.relative_count(".rela.dyn"), 1u);
          ASSERT_FALSE(::testing::Test::HasFailure());
          u.new_plt_entry(u.define("last", vadeda::STT_FUNC));
        },
        fallback_status, out_of_plt);
    in_child(
        [&] {
          Update u(f, "-shared");
          u.init(10, 3);
          u.keep_global(11, u.define("h", vadeda::STT_OBJECT), got_standard);
        },
        fallback_status, "GOT entry 11 of the previous output is outside its GOT of 11 entries");
  }
}

// A recorded TLS descriptor word stops the update with its own message,
// for a local and for a global symbol.
TEST(TileGxUpdate, TlsDescriptorsAreRefused) {
  typedef Sized_target<64, false> Tilegx64;
  EXPECT_EXIT(
      {
        Update u(tilegx_flavours[0], nullptr);
        u.init(4, 0);
        static_cast<Tilegx64 *>(u.target)->reserve_local_got_entry(0, nullptr, 1, got_tls_desc);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "TLS_DESC not yet supported for incremental linking");
  EXPECT_EXIT(
      {
        Update u(tilegx_flavours[0], nullptr);
        u.init(4, 0);
        u.keep_global(0, u.define("t", vadeda::STT_TLS), got_tls_desc);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "TLS_DESC not yet supported for TILEGX");
}

}  // namespace
