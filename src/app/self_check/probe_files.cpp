// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/self_check/probe_files.h"

#include <cstdint>
#include <cstdio>

#include "core/error.h"

namespace elvarin::app {
namespace {

constexpr std::uint32_t kFree = 0xFFFFFFFFu;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr std::uint32_t kAllocationTableSector = 0xFFFFFFFDu;
constexpr std::uint32_t kNoStream = 0xFFFFFFFFu;
constexpr std::size_t kSector = 512;
constexpr std::size_t kStreamBytes = 4096;
constexpr std::size_t kSectorsPerStream = kStreamBytes / kSector;
constexpr std::size_t kMaxStreams = 3;

void put16(std::string& out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<char>(value & 0xFF);
  out[at + 1] = static_cast<char>(value >> 8);
}

void put32(std::string& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void put64(std::string& out, std::size_t at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string directory_entry(const std::string& name, std::uint8_t type, std::uint32_t right, std::uint32_t child,
                            std::uint32_t start, std::uint64_t size) {
  if (name.size() > 31) throw core::ValueError("A compound-file name is too long.");
  std::string entry(128, '\0');
  const std::string wide = utf16le(name);
  entry.replace(0, wide.size(), wide);
  put16(entry, 64, static_cast<std::uint16_t>(wide.size() + 2));
  entry[66] = static_cast<char>(type);
  entry[67] = 1;  // black
  put32(entry, 68, kNoStream);
  put32(entry, 72, right);
  put32(entry, 76, child);
  put32(entry, 116, start);
  put64(entry, 120, size);
  return entry;
}

}  // namespace

std::string utf16le(std::string_view ascii) {
  std::string out;
  out.reserve(ascii.size() * 2);
  for (const char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

std::string synthetic_pdf(std::string_view text) {
  if (text.find_first_of("()\\") != std::string_view::npos) {
    throw core::ValueError("The probe text cannot be written into a PDF string.");
  }
  const std::string content = "BT /F1 12 Tf 72 720 Td (" + std::string(text) + ") Tj ET";
  const std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R "
      ">>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
  };
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::string synthetic_compound_file(const std::vector<std::pair<std::string, std::string>>& streams) {
  if (streams.size() > kMaxStreams) throw core::ValueError("Too many compound-file streams.");
  std::string header(kSector, '\0');
  const unsigned char signature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  for (std::size_t i = 0; i < sizeof signature; ++i) header[i] = static_cast<char>(signature[i]);
  put16(header, 24, 0x003E);
  put16(header, 26, 3);
  put16(header, 28, 0xFFFE);
  put16(header, 30, 9);
  put16(header, 32, 6);
  put32(header, 40, 0);
  put32(header, 44, 1);
  put32(header, 48, 1);
  put32(header, 52, 0);
  put32(header, 56, static_cast<std::uint32_t>(kStreamBytes));
  put32(header, 60, kEndOfChain);
  put32(header, 64, 0);
  put32(header, 68, kEndOfChain);
  put32(header, 72, 0);
  put32(header, 76, 0);
  for (std::size_t i = 1; i < 109; ++i) put32(header, 76 + 4 * i, kFree);

  std::string table(kSector, '\0');
  for (std::size_t i = 0; i < kSector / 4; ++i) put32(table, 4 * i, kFree);
  put32(table, 0, kAllocationTableSector);
  put32(table, 4, kEndOfChain);
  for (std::size_t s = 0; s < streams.size(); ++s) {
    const std::size_t first = 2 + kSectorsPerStream * s;
    for (std::size_t k = 0; k < kSectorsPerStream; ++k) {
      const std::size_t sector = first + k;
      const bool last = k + 1 == kSectorsPerStream;
      put32(table, 4 * sector, last ? kEndOfChain : static_cast<std::uint32_t>(sector + 1));
    }
  }

  std::string directory = directory_entry("Root Entry", 5, kNoStream, streams.empty() ? kNoStream : 1, kEndOfChain, 0);
  std::string payloads;
  for (std::size_t s = 0; s < streams.size(); ++s) {
    const auto& [name, payload] = streams[s];
    if (payload.size() > kStreamBytes) throw core::ValueError("A compound-file stream is too large.");
    const std::uint32_t right = s + 1 < streams.size() ? static_cast<std::uint32_t>(2 + s) : kNoStream;
    directory +=
        directory_entry(name, 2, right, kNoStream, static_cast<std::uint32_t>(2 + kSectorsPerStream * s), kStreamBytes);
    std::string padded = payload;
    padded.resize(kStreamBytes, '\0');
    payloads += padded;
  }
  directory.resize(kSector, '\0');
  return header + table + directory + payloads;
}

}  // namespace elvarin::app
