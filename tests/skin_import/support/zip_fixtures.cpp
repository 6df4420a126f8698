/*
 * Writes the archives that the import tests read. write_zip lets libzip build an ordinary archive,
 * while write_raw_zip assembles the bytes itself: the entries with their local headers, then the
 * central directory, then the end record. One Record per entry feeds both headers, so they agree
 * even where the declared size is false.
 */
#include "support/zip_fixtures.h"

#include <zip.h>
#include <zlib.h>

#include <fstream>
#include <stdexcept>

namespace skin_test {

void write_zip(const std::filesystem::path& archive, const Files& files) {
  int code = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (za == nullptr) throw std::runtime_error("zip_open failed");
  for (const auto& [name, data] : files) {
    if (!name.empty() && name.back() == '/') {
      if (zip_dir_add(za, name.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
        throw std::runtime_error(zip_strerror(za));
      }
      continue;
    }
    // The buffer is not copied, and libzip reads it no earlier than zip_close; `files` must
    // therefore live until then.
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    if (src == nullptr || zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
      // libzip takes over the source when zip_file_add succeeds, so it is freed here on failure
      // alone.
      zip_source_free(src);
      throw std::runtime_error(zip_strerror(za));
    }
  }
  if (zip_close(za) != 0) throw std::runtime_error(zip_strerror(za));
}

namespace {

// Zip numbers are little-endian: put32 of 0x04034b50 writes the bytes 50 4b 03 04.
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

std::string raw_deflate(const std::string& data) {
  z_stream zs{};
  // Negative window bits give a bare deflate stream without the zlib header and checksum, as zip
  // entries require.
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // deflateBound gives the worst-case size, so one call with Z_FINISH can complete the stream.
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

struct Record {
  std::uint32_t offset, crc, csize, usize;
  std::uint16_t method;
};

// The fields the local and the central header share, from "version needed" to the name length.
void put_fields(std::string& out, const Record& r, const std::string& name) {
  put16(out, 20);
  put16(out, 0x0800);  // names are UTF-8
  put16(out, r.method);
  put16(out, 0);
  put16(out, 0x21);
  put32(out, r.crc);
  put32(out, r.csize);
  put32(out, r.usize);
  put16(out, static_cast<std::uint32_t>(name.size()));
}

}  // namespace

void write_raw_zip(const std::filesystem::path& archive, const std::vector<RawEntry>& entries) {
  std::string body;
  std::vector<Record> records;
  for (const RawEntry& e : entries) {
    // No local header or data is written, just a copy of the earlier record, so both directory
    // entries lead to the same bytes. at() throws unless the index names an earlier entry.
    if (e.same_data_as) {
      records.push_back(records.at(*e.same_data_as));
      records.back().usize = e.declared_size.value_or(records.back().usize);
      continue;
    }
    const std::string stored = e.deflate ? raw_deflate(e.data) : e.data;
    // The offset is taken before the header is appended. The checksum covers the uncompressed
    // data, and declared_size replaces nothing but the uncompressed size.
    Record r{static_cast<std::uint32_t>(body.size()),
             static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                              static_cast<uInt>(e.data.size()))),
             static_cast<std::uint32_t>(stored.size()),
             e.declared_size.value_or(static_cast<std::uint32_t>(e.data.size())),
             static_cast<std::uint16_t>(e.deflate ? 8 : 0)};
    put32(body, 0x04034b50);
    put_fields(body, r, e.name);
    put16(body, 0);
    body += e.name;
    body += stored;
    records.push_back(r);
  }
  const auto cd_offset = static_cast<std::uint32_t>(body.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const RawEntry& e = entries[i];
    const Record& r = records[i];
    put32(body, 0x02014b50);
    put16(body, (3u << 8) | 20);  // made by Unix, so the mode bits count
    put_fields(body, r, e.name);
    put16(body, 0);
    put16(body, 0);
    put16(body, 0);
    put16(body, 0);
    // The Unix mode sits in the upper 16 bits: 0100644 becomes 0x81A40000.
    put32(body, e.unix_mode << 16);
    put32(body, r.offset);
    body += e.name;
  }
  // Must be computed before the end record is appended, or the directory would seem too long.
  const auto cd_size = static_cast<std::uint32_t>(body.size()) - cd_offset;
  put32(body, 0x06054b50);
  put16(body, 0);
  put16(body, 0);
  put16(body, static_cast<std::uint32_t>(entries.size()));
  put16(body, static_cast<std::uint32_t>(entries.size()));
  put32(body, cd_size);
  put32(body, cd_offset);
  put16(body, 0);
  std::ofstream(archive, std::ios::binary).write(body.data(), static_cast<std::streamsize>(body.size()));
}

}  // namespace skin_test
