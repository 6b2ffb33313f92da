// Compressing the DWARF sections with zlib's deflate, in the section-header
// form or the ".zdebug" form.  The compressed bytes are written straight
// into new fragments on the section's obstack, one fragment per obstack
// chunk, so no buffer of the whole section is ever built; repeated fill
// patterns are fed to deflate without being expanded.

#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "as.h"
#include "zel-compress.h"
#include "quill/alloc.h"

// The fixed header of the ".zdebug" form: "ZLIB" and an 8-byte size.
static constexpr unsigned int zdebug_header_size = 12;

static z_stream *compress_init(void) {
  z_stream *strm = static_cast<z_stream *>(xmalloc(sizeof *strm));
  std::memset(strm, 0, sizeof *strm);
  if (deflateInit(strm, Z_DEFAULT_COMPRESSION) != Z_OK) {
    std::free(strm);
    return nullptr;
  }
  return strm;
}

// Ends the stream of a section (whether it reached its end or the
// compression was abandoned) and releases it.
static void compress_release(z_stream *strm) {
  deflateEnd(strm);
  std::free(strm);
}

// One deflate call without flushing: the number of bytes produced, or -1.
static int compress_data(z_stream *strm, const char **next_in, int *avail_in, char **next_out,
                         int *avail_out) {
  strm->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(*next_in));
  strm->avail_in = *avail_in;
  strm->next_out = reinterpret_cast<Bytef *>(*next_out);
  strm->avail_out = *avail_out;
  if (deflate(strm, Z_NO_FLUSH) != Z_OK) return -1;
  const int out_size = *avail_out - (int)strm->avail_out;
  *next_in = reinterpret_cast<const char *>(strm->next_in);
  *avail_in = (int)strm->avail_in;
  *next_out = reinterpret_cast<char *>(strm->next_out);
  *avail_out = (int)strm->avail_out;
  return out_size;
}

// One finishing deflate call: 0 at the end of the stream, 1 when the
// output room ran out first, -1 on failure.
static int compress_finish(z_stream *strm, char **next_out, int *avail_out, int *out_size) {
  strm->avail_in = 0;
  strm->next_out = reinterpret_cast<Bytef *>(*next_out);
  strm->avail_out = *avail_out;
  const int x = deflate(strm, Z_FINISH);
  *out_size = *avail_out - (int)strm->avail_out;
  *next_out = reinterpret_cast<char *>(strm->next_out);
  *avail_out = (int)strm->avail_out;
  if (x == Z_STREAM_END) return 0;
  if (strm->avail_out == 0 && (x == Z_OK || x == Z_BUF_ERROR)) return 1;
  return -1;
}

// Room for output at the top of the obstack, starting a new fragment behind
// *LAST_NEWF when the chunk is full; the room is reserved as part of the
// fragment's bytes and given back with give_back_room.
static int take_room(obstack *ob, fragS **last_newf, addressT *address, char **next_out) {
  int avail_out = (int)obstack_room(ob);
  if (avail_out <= 0) {
    obstack_finish(ob);
    fragS *newf = frag_alloc(ob);
    newf->fr_type = rs_fill;
    newf->fr_fix = 0;
    newf->fr_var = 0;
    newf->fr_offset = 0;
    newf->fr_next = nullptr;
    newf->fr_address = *address;
    (*last_newf)->fr_next = newf;
    *last_newf = newf;
    avail_out = (int)obstack_room(ob);
  }
  if (avail_out <= 0) drob_fatal("can't extend frag");
  // The bytes of the newest fragment grow at the top of the obstack.
  yelm_assert(ob->next_free == (*last_newf)->fr_literal + (*last_newf)->fr_fix);
  *next_out = ob->next_free;
  ob->next_free += avail_out;
  return avail_out;
}

static void give_back_room(obstack *ob, int avail_out) {
  if (avail_out > 0) ob->next_free -= avail_out;
}

// Feeds LENGTH bytes through deflate into new fragments; the number of bytes
// produced, or -1.
static long compress_frag(z_stream *strm, const char *contents, long length, fragS **last_newf,
                          addressT *address, obstack *ob) {
  long total_out = 0;
  while (length > 0) {
    char *next_out;
    int avail_out = take_room(ob, last_newf, address, &next_out);
    // deflate counts in unsigned int; feed huge pieces in parts.
    int avail_in = length > (1 << 30) ? (1 << 30) : (int)length;
    const int fed = avail_in;
    const int out_size = compress_data(strm, &contents, &avail_in, &next_out, &avail_out);
    if (out_size < 0) {
      give_back_room(ob, avail_out);
      return -1;
    }
    length -= fed - avail_in;
    (*last_newf)->fr_fix += out_size;
    *address += out_size;
    total_out += out_size;
    give_back_room(ob, avail_out);
  }
  return total_out;
}

void compress_debug(zel *abfd, asection *sec, void *xxx) {
  segment_info_type *seginfo = seg_info(sec);
  const zel_size_type uncompressed_size = sec->size;
  if (seginfo == nullptr || uncompressed_size < 32 ||
      (sec->flags & (ALLOC | CONTENTS)) == ALLOC)
    return;
  const char *section_name = sec->name;
  if (std::strncmp(section_name, ".debug_", 7) != 0) return;

  z_stream *strm = compress_init();
  if (strm == nullptr) return;

  const bool gabi = flag_compress_debug == COMPRESS_DEBUG_GABI_ZLIB;
  const unsigned int header_size =
      gabi ? zel_get_compression_header_size(stdoutput, nullptr) : zdebug_header_size;

  obstack *ob = &seginfo->frchainP->frch_obstack;
  fragS *first_newf = frag_alloc(ob);
  if (obstack_room(ob) < header_size) first_newf = frag_alloc(ob);
  if (obstack_room(ob) < header_size) drob_fatal("can't extend frag %u chars", header_size);
  fragS *last_newf = first_newf;
  obstack_blank(ob, header_size);
  last_newf->fr_type = rs_fill;
  last_newf->fr_fix = header_size;
  last_newf->fr_var = 0;
  last_newf->fr_offset = 0;
  last_newf->fr_next = nullptr;
  last_newf->fr_address = 0;
  char *header = last_newf->fr_literal;
  addressT compressed_size = header_size;

  for (fragS *f = seginfo->frchainP->frch_root; f != nullptr; f = f->fr_next) {
    yelm_assert(f->fr_type == rs_fill);
    yelm_assert(f->fr_offset >= 0);
    long out_size = compress_frag(strm, f->fr_literal, f->fr_fix, &last_newf, &compressed_size, ob);
    if (out_size < 0) {
      compress_release(strm);
      return;
    }
    if (f->fr_var != 0) {
      const char *fill_literal = f->fr_literal + f->fr_fix;
      for (offsetT count = f->fr_offset; count > 0; --count) {
        out_size = compress_frag(strm, fill_literal, f->fr_var, &last_newf, &compressed_size, ob);
        if (out_size < 0) {
          compress_release(strm);
          return;
        }
      }
    }
  }

  // Flush the stream.
  for (;;) {
    char *next_out;
    int avail_out = take_room(ob, &last_newf, &compressed_size, &next_out);
    int out_size;
    const int x = compress_finish(strm, &next_out, &avail_out, &out_size);
    give_back_room(ob, avail_out);
    if (x < 0) {
      compress_release(strm);
      return;
    }
    last_newf->fr_fix += out_size;
    compressed_size += out_size;
    if (x == 0) break;
  }
  compress_release(strm);

  // Compression that does not pay leaves the section as it was.
  if (compressed_size >= uncompressed_size) return;

  seginfo->frchainP->frch_root = first_newf;
  seginfo->frchainP->frch_last = last_newf;
  // The header records the uncompressed size, still the section's.
  zel_update_compression_header(stdoutput, reinterpret_cast<zel_byte *>(header), sec);
  if (!zel_set_section_size(stdoutput, sec, compressed_size)) yelm_abort();
  if (!gabi) {
    // The section keeps the name for the rest of the run.
    char *newname = static_cast<char *>(notes_alloc(std::strlen(section_name) + 2));
    std::strcpy(newname, ".z");
    std::strcpy(newname + 2, section_name + 1);
    zel_rename_section(stdoutput, sec, newname);
  }
}
