// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Note-sample extraction of a long Word document and a long PDF (about
// 150,000 characters each, under the per-document cap) through the reader
// process, as the note-style flow reads a file, against the bare parser on
// the same bytes in the same run: libzip and libxml2's text reader for Word,
// poppler for PDF, each keeping every text run. Goal: isolated over bare
// (counter time_ratio) at most 1.5, the reader's start included. The
// in-process rows are the same extraction without the reader process. The
// reader is forked by the reader server, which the application starts at
// its first file and keeps: the isolated rows start it before they are
// timed. BM_NoteSampleReaderStart is one served reader's start (the spare
// the server forked ahead of the file), one-line read and end alone, back
// to back as a run of files is read; BM_NoteSampleReaderStartSpawned the
// same with the reader program started afresh, and
// BM_NoteSampleServerStart a new server's start with its first such file,
// so each start's share shows on its own.
#include <benchmark/benchmark.h>
#include <libxml/xmlreader.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>
#include <zip.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ask/note_sample_extraction.h"
#include "ask/note_sample_fixtures.h"
#include "ask/note_sample_isolation.h"
#include "ask/note_sample_readers.h"
#include "ask/note_sample_server.h"
#include "common/paired_ratio.h"
#include "common/scratch_dir.h"

namespace elvarin::ask {
namespace {

namespace fixtures = test_support;

constexpr int kWordParagraphs = 2000;  // about 75 characters each
constexpr int kPdfPages = 35;
constexpr int kPdfLinesPerPage = 60;  // about 4,500 characters a page

std::string sentence(int index) {
  return "Paragraph " + std::to_string(index) +
         ": we agreed to move the design review to Thursday and ship the milestone.";
}

// The documents, written once into one scratch folder.
struct Documents {
  bench::ScratchDir dir;
  std::filesystem::path word;
  std::filesystem::path pdf;
  std::filesystem::path text;
  std::string word_bytes;
  std::string pdf_bytes;

  Documents() {
    std::string body;
    for (int i = 0; i < kWordParagraphs; ++i) body += fixtures::docx_paragraph(sentence(i));
    word_bytes = fixtures::make_docx(body);
    // Each page a column of lines, as a typed page is.
    std::vector<std::string> streams;
    for (int page = 0; page < kPdfPages; ++page) {
      std::string stream = "BT /F1 9 Tf 36 800 Td 12 TL";
      for (int line = 0; line < kPdfLinesPerPage; ++line) stream += " (" + sentence(page * 100 + line) + ") '";
      streams.push_back(stream + " ET");
    }
    pdf_bytes = fixtures::make_pdf_from_streams(streams);
    word = dir.path() / "minutes.docx";
    pdf = dir.path() / "minutes.pdf";
    text = dir.path() / "short.txt";
    fixtures::write_bytes(word, word_bytes);
    fixtures::write_bytes(pdf, pdf_bytes);
    fixtures::write_bytes(text, "One line of notes.\n");
  }
};

const Documents& documents() {
  static const Documents* instance = [] {
    detail::silence_parser_diagnostics();
    return new Documents();
  }();
  return *instance;
}

// The reader's options, its server already running.
IsolatedExtractOptions reader_options(ReaderStart start = ReaderStart::served) {
  IsolatedExtractOptions options;
  options.helper = note_sample_helper();
  if (!options.helper) throw std::runtime_error("the note-sample reader is not built");
  options.start = start;
  const std::atomic<bool> cancel{false};
  (void)extract_isolated(documents().text, cancel, options);
  return options;
}

// Bare Word: the main part out of the archive, every text run kept.
std::size_t bare_word(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (archive == nullptr) throw std::runtime_error("zip");
  zip_stat_t info;
  zip_stat_init(&info);
  if (zip_stat(archive, "word/document.xml", 0, &info) != 0) throw std::runtime_error("zip entry");
  std::string part(static_cast<std::size_t>(info.size), '\0');
  zip_file_t* entry = zip_fopen(archive, "word/document.xml", 0);
  if (entry == nullptr || zip_fread(entry, part.data(), part.size()) != static_cast<zip_int64_t>(part.size())) {
    throw std::runtime_error("zip read");
  }
  zip_fclose(entry);
  zip_discard(archive);
  std::string text;
  xmlTextReaderPtr reader = xmlReaderForMemory(part.data(), static_cast<int>(part.size()), nullptr, nullptr,
                                               XML_PARSE_NONET | XML_PARSE_NOENT);
  while (xmlTextReaderRead(reader) == 1) {
    if (xmlTextReaderNodeType(reader) == XML_READER_TYPE_TEXT) {
      text += reinterpret_cast<const char*>(xmlTextReaderConstValue(reader));
      text += ' ';
    }
  }
  xmlFreeTextReader(reader);
  return text.size();
}

// Bare PDF: every page's text.
std::size_t bare_pdf(const std::string& bytes) {
  std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!document) throw std::runtime_error("pdf");
  std::string text;
  for (int index = 0; index < document->pages(); ++index) {
    std::unique_ptr<poppler::page> page(document->create_page(index));
    const poppler::byte_array utf8 = page->text().to_utf8();
    text.append(utf8.data(), utf8.size());
  }
  return text.size();
}

void report_text(benchmark::State& state, const ExtractedDocument& document) {
  if (document.truncated) state.SkipWithError("the document was cut short");
  state.counters["text_bytes"] = static_cast<double>(document.text.size());
}

void BM_NoteSampleWordIsolatedAgainstBare(benchmark::State& state) {
  const Documents& docs = documents();
  const IsolatedExtractOptions options = reader_options();
  const std::atomic<bool> cancel{false};
  ExtractedDocument last;
  bench::measure_paired_ratio(
      state, [&] { last = extract_isolated(docs.word, cancel, options); },
      [&] { benchmark::DoNotOptimize(bare_word(docs.word_bytes)); });
  report_text(state, last);
}
BENCHMARK(BM_NoteSampleWordIsolatedAgainstBare)->Unit(benchmark::kMillisecond);

void BM_NoteSampleWordInProcessAgainstBare(benchmark::State& state) {
  const Documents& docs = documents();
  ExtractedDocument last;
  bench::measure_paired_ratio(
      state, [&] { last = extract_text(docs.word); }, [&] { benchmark::DoNotOptimize(bare_word(docs.word_bytes)); });
  report_text(state, last);
}
BENCHMARK(BM_NoteSampleWordInProcessAgainstBare)->Unit(benchmark::kMillisecond);

void BM_NoteSamplePdfIsolatedAgainstBare(benchmark::State& state) {
  const Documents& docs = documents();
  const IsolatedExtractOptions options = reader_options();
  const std::atomic<bool> cancel{false};
  ExtractedDocument last;
  bench::measure_paired_ratio(
      state, [&] { last = extract_isolated(docs.pdf, cancel, options); },
      [&] { benchmark::DoNotOptimize(bare_pdf(docs.pdf_bytes)); });
  report_text(state, last);
}
BENCHMARK(BM_NoteSamplePdfIsolatedAgainstBare)->Unit(benchmark::kMillisecond);

void BM_NoteSamplePdfInProcessAgainstBare(benchmark::State& state) {
  const Documents& docs = documents();
  ExtractedDocument last;
  bench::measure_paired_ratio(
      state, [&] { last = extract_text(docs.pdf); }, [&] { benchmark::DoNotOptimize(bare_pdf(docs.pdf_bytes)); });
  report_text(state, last);
}
BENCHMARK(BM_NoteSamplePdfInProcessAgainstBare)->Unit(benchmark::kMillisecond);

// One reader's start, one-line read and end: forked by the running server,
// or the reader program started afresh.
void BM_NoteSampleReaderStart(benchmark::State& state) {
  const Documents& docs = documents();
  const IsolatedExtractOptions options = reader_options();
  const std::atomic<bool> cancel{false};
  for (auto _ : state) benchmark::DoNotOptimize(extract_isolated(docs.text, cancel, options));
}
BENCHMARK(BM_NoteSampleReaderStart)->Unit(benchmark::kMillisecond);

void BM_NoteSampleReaderStartSpawned(benchmark::State& state) {
  const Documents& docs = documents();
  const IsolatedExtractOptions options = reader_options(ReaderStart::spawned);
  const std::atomic<bool> cancel{false};
  for (auto _ : state) benchmark::DoNotOptimize(extract_isolated(docs.text, cancel, options));
}
BENCHMARK(BM_NoteSampleReaderStartSpawned)->Unit(benchmark::kMillisecond);

// A new server's start and its first one-line file; the server ends with
// each iteration.
void BM_NoteSampleServerStart(benchmark::State& state) {
  const Documents& docs = documents();
  IsolatedExtractOptions options = reader_options();
  const std::atomic<bool> cancel{false};
  for (auto _ : state) {
    auto server = std::make_unique<NoteSampleServer>(*options.helper);
    options.server = server.get();
    benchmark::DoNotOptimize(extract_isolated(docs.text, cancel, options));
    state.PauseTiming();
    server.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_NoteSampleServerStart)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace elvarin::ask
