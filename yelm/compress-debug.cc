// Compressing the DWARF sections with zlib's deflate, in the section-header
// form or the ".zdebug" form.  The compressed bytes are written straight
// into new fragments on the section's obstack, one fragment per obstack
// chunk, so no buffer of the whole section is ever built; repeated fill
// patterns go to deflate a small block of repetitions at a time, and a long
// fill (the padding of a large alignment) is compressed one stretch once,
// whose compressed bytes then stand for every stretch of it.
//
// For that the deflate stream is raw, between the zlib header and checksum
// written here: a stretch compressed between two full flushes refers to no
// byte outside it and ends on a byte boundary, so it can stand again and
// again, where zlib's own checksum would count only the bytes it was given.

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "as.h"
#include "zel-compress.h"
#include "quill/alloc.h"

// The fixed header of the ".zdebug" form: "ZLIB" and an 8-byte size.
static constexpr unsigned int zdebug_header_size = 12;

// The zlib stream header of the default level with a 32 KiB window.
static constexpr char zlib_stream_header[2] = {0x78, static_cast<char>(0x9c)};

// Repetitions of a fill pattern are laid out here for deflate.
static constexpr addressT fill_block_size = 64 * 1024;
static char fill_block[fill_block_size];

// A fill of at least two stretches of this many blocks (a megabyte) is
// compressed one stretch once.
static constexpr addressT blocks_per_stretch = 16;

// The compressed bytes are held in memory, at best about a thousandth of
// the input: a larger section (alignment padding of 2^40 bytes and more,
// which no real debugging data reaches) is written as it is.
static constexpr zel_size_type largest_compressed_section = zel_size_type{1} << 36;

static z_stream *compress_init(void) {
  z_stream *strm = static_cast<z_stream *>(xmalloc(sizeof *strm));
  std::memset(strm, 0, sizeof *strm);
  if (deflateInit2(strm, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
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

// One deflate call with FLUSH: the number of bytes produced, or -1.
static int compress_data(z_stream *strm, const char **next_in, int *avail_in, char **next_out,
                         int *avail_out, int flush = Z_NO_FLUSH) {
  strm->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(*next_in));
  strm->avail_in = *avail_in;
  strm->next_out = reinterpret_cast<Bytef *>(*next_out);
  strm->avail_out = *avail_out;
  const int x = deflate(strm, flush);
  // A flush with nothing left to write makes no progress: not a failure.
  if (x != Z_OK && !(x == Z_BUF_ERROR && flush != Z_NO_FLUSH)) return -1;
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

// Where a section's compressed bytes go, and the checksum of the bytes
// given so far.
struct compressed_output {
  obstack *ob;
  fragS *last_newf;
  addressT size;  // compressed bytes, header included
  uLong adler;
};

// Appends LENGTH bytes as they are to the new fragments.
static void emit_bytes(compressed_output *out, const char *bytes, size_t length) {
  while (length > 0) {
    char *next_out;
    int avail_out = take_room(out->ob, &out->last_newf, &out->size, &next_out);
    const size_t n = length < static_cast<size_t>(avail_out) ? length : static_cast<size_t>(avail_out);
    std::memcpy(next_out, bytes, n);
    avail_out -= static_cast<int>(n);
    out->last_newf->fr_fix += static_cast<offsetT>(n);
    out->size += n;
    give_back_room(out->ob, avail_out);
    bytes += n;
    length -= n;
  }
}

// Feeds LENGTH bytes through deflate into new fragments; the number of bytes
// produced, or -1.
static long compress_frag(z_stream *strm, const char *contents, long length, compressed_output *out) {
  out->adler = adler32_z(out->adler, reinterpret_cast<const Bytef *>(contents),
                         static_cast<z_size_t>(length));
  long total_out = 0;
  while (length > 0) {
    char *next_out;
    int avail_out = take_room(out->ob, &out->last_newf, &out->size, &next_out);
    // deflate counts in unsigned int; feed huge pieces in parts.
    int avail_in = length > (1 << 30) ? (1 << 30) : (int)length;
    const int fed = avail_in;
    const int out_size = compress_data(strm, &contents, &avail_in, &next_out, &avail_out);
    if (out_size < 0) {
      give_back_room(out->ob, avail_out);
      return -1;
    }
    length -= fed - avail_in;
    out->last_newf->fr_fix += out_size;
    out->size += out_size;
    total_out += out_size;
    give_back_room(out->ob, avail_out);
  }
  return total_out;
}

// Brings what deflate holds to a full flush in the new fragments: the
// bytes after it refer to none before it. False on failure.
static bool compress_full_flush(z_stream *strm, compressed_output *out) {
  for (;;) {
    char *next_out;
    int avail_out = take_room(out->ob, &out->last_newf, &out->size, &next_out);
    const char *no_input = nullptr;
    int avail_in = 0;
    const int out_size =
        compress_data(strm, &no_input, &avail_in, &next_out, &avail_out, Z_FULL_FLUSH);
    if (out_size < 0) {
      give_back_room(out->ob, avail_out);
      return false;
    }
    out->last_newf->fr_fix += out_size;
    out->size += out_size;
    const bool room_left = avail_out > 0;
    give_back_room(out->ob, avail_out);
    if (room_left) return true;
  }
}

// Compresses COUNT repetitions (a multiple of PER_BLOCK) of the PATTERN
// bytes laid out PER_BLOCK times in BLOCK into STRETCH, and then a full
// flush; false on failure.
static bool compress_stretch(z_stream *strm, const char *block, addressT per_block,
                             addressT pattern, addressT count, std::string *stretch) {
  char buf[16384];
  auto run = [&](const char *next_in, int avail_in, int flush) {
    for (;;) {
      char *next_out = buf;
      int avail_out = sizeof buf;
      const int out_size = compress_data(strm, &next_in, &avail_in, &next_out, &avail_out, flush);
      if (out_size < 0) return false;
      stretch->append(buf, static_cast<size_t>(out_size));
      if (avail_in == 0 && avail_out > 0) return true;
    }
  };
  for (addressT done = 0; done < count; done += per_block)
    if (!run(block, static_cast<int>(per_block * pattern), Z_NO_FLUSH)) return false;
  return run(nullptr, 0, Z_FULL_FLUSH);
}

// Compresses COUNT repetitions of the PATTERN bytes at LITERAL; false on
// failure.
static bool compress_fill(z_stream *strm, const char *literal, addressT pattern, addressT count,
                          compressed_output *out) {
  const addressT per_block = pattern >= fill_block_size ? 1 : fill_block_size / pattern;
  const char *block = literal;
  if (per_block > 1) {
    for (addressT k = 0; k < per_block; ++k) std::memcpy(fill_block + k * pattern, literal, pattern);
    block = fill_block;
  }
  const addressT per_stretch = per_block * blocks_per_stretch;
  if (count / per_stretch >= 2) {
    // The stretch is compressed once, from a full flush to a full flush.
    std::string stretch;
    if (!compress_full_flush(strm, out) ||
        !compress_stretch(strm, block, per_block, pattern, per_stretch, &stretch))
      return false;
    uLong block_adler = adler32_z(1, reinterpret_cast<const Bytef *>(block), per_block * pattern);
    uLong stretch_adler = 1;
    for (addressT k = 0; k < per_stretch / per_block; ++k)
      stretch_adler = adler32_combine(stretch_adler, block_adler,
                                      static_cast<z_off_t>(per_block * pattern));
    for (addressT k = count / per_stretch; k > 0; --k) {
      emit_bytes(out, stretch.data(), stretch.size());
      out->adler = adler32_combine(out->adler, stretch_adler,
                                   static_cast<z_off_t>(per_stretch * pattern));
    }
    count %= per_stretch;
  }
  while (count > 0) {
    const addressT n = count < per_block ? count : per_block;
    if (compress_frag(strm, block, static_cast<long>(n * pattern), out) < 0) return false;
    count -= n;
  }
  return true;
}

void compress_debug(zel *azel, asection *sec, void *xxx) {
  segment_info_type *seginfo = seg_info(sec);
  const zel_size_type uncompressed_size = sec->size;
  if (seginfo == nullptr || uncompressed_size < 32 ||
      uncompressed_size > largest_compressed_section || (sec->flags & (ALLOC | CONTENTS)) == ALLOC)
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
  obstack_blank(ob, header_size);
  first_newf->fr_type = rs_fill;
  first_newf->fr_fix = header_size;
  first_newf->fr_var = 0;
  first_newf->fr_offset = 0;
  first_newf->fr_next = nullptr;
  first_newf->fr_address = 0;
  char *header = first_newf->fr_literal;
  compressed_output out = {ob, first_newf, header_size, adler32(0, nullptr, 0)};
  emit_bytes(&out, zlib_stream_header, sizeof zlib_stream_header);

  for (fragS *f = seginfo->frchainP->frch_root; f != nullptr; f = f->fr_next) {
    yelm_assert(f->fr_type == rs_fill);
    yelm_assert(f->fr_offset >= 0);
    if (compress_frag(strm, f->fr_literal, f->fr_fix, &out) < 0 ||
        (f->fr_var != 0 && !compress_fill(strm, f->fr_literal + f->fr_fix,
                                          static_cast<addressT>(f->fr_var),
                                          static_cast<addressT>(f->fr_offset), &out))) {
      compress_release(strm);
      return;
    }
  }

  // Flush the stream.
  for (;;) {
    char *next_out;
    int avail_out = take_room(ob, &out.last_newf, &out.size, &next_out);
    int out_size;
    const int x = compress_finish(strm, &next_out, &avail_out, &out_size);
    give_back_room(ob, avail_out);
    if (x < 0) {
      compress_release(strm);
      return;
    }
    out.last_newf->fr_fix += out_size;
    out.size += out_size;
    if (x == 0) break;
  }
  compress_release(strm);
  // The stream ends with the checksum of the uncompressed bytes, most
  // significant byte first.
  const char checksum[4] = {static_cast<char>(out.adler >> 24), static_cast<char>(out.adler >> 16),
                            static_cast<char>(out.adler >> 8), static_cast<char>(out.adler)};
  emit_bytes(&out, checksum, sizeof checksum);

  // Compression that does not pay leaves the section as it was.
  if (out.size >= uncompressed_size) return;

  seginfo->frchainP->frch_root = first_newf;
  seginfo->frchainP->frch_last = out.last_newf;
  // The header records the uncompressed size, still the section's.
  zel_update_compression_header(stdoutput, reinterpret_cast<zel_byte *>(header), sec);
  if (!zel_set_section_size(stdoutput, sec, out.size)) yelm_abort();
  if (!gabi) {
    // The section keeps the name for the rest of the run.
    char *newname = static_cast<char *>(notes_alloc(std::strlen(section_name) + 2));
    std::strcpy(newname, ".z");
    std::strcpy(newname + 2, section_name + 1);
    zel_rename_section(stdoutput, sec, newname);
  }
}
