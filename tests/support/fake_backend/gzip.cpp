// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "support/fake_backend/gzip.h"

#include <boost/beast/zlib/deflate_stream.hpp>
#include <boost/beast/zlib/error.hpp>
#include <boost/crc.hpp>
#include <cstdint>
#include <stdexcept>

namespace elvarin::test_support::fake_backend {
namespace {

// Compresses a string into one gzip member in memory: a fixed header, the raw DEFLATE data, then
// the CRC-32 and the length of the uncompressed input. append_le32() writes those two lowest byte
// first, as gzip requires, so 0x12345678 becomes 78 56 34 12.
void append_le32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

}  // namespace

std::string gzip_compress(std::string_view data) {
  namespace zlib = boost::beast::zlib;
  zlib::deflate_stream deflate;
  // Beast's deflate writes raw DEFLATE; gzip's own header and trailer are added here.
  deflate.reset(6, 15, 8, zlib::Strategy::normal);
  // Sized for the worst case, since a single write must finish the stream; the unused tail is cut
  // off below.
  std::string compressed(deflate.upper_bound(data.size()) + 64, '\0');
  zlib::z_params params;
  params.next_in = data.data();
  params.avail_in = data.size();
  params.next_out = compressed.data();
  params.avail_out = compressed.size();
  boost::system::error_code error;
  deflate.write(params, zlib::Flush::finish, error);
  if (error && error != zlib::error::end_of_stream) throw std::runtime_error("gzip failed");
  compressed.resize(params.total_out);

  // The explicit length is needed because the header contains zero bytes.
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  out += compressed;
  boost::crc_32_type crc;
  crc.process_bytes(data.data(), data.size());
  append_le32(out, crc.checksum());
  append_le32(out, static_cast<std::uint32_t>(data.size()));
  return out;
}

}  // namespace elvarin::test_support::fake_backend
