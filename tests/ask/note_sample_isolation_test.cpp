// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Note samples read in a reader process: the parent's limit, cancel and
// distrust of what the reader says, against a scripted reader and the real
// one.
#include "ask/note_sample_isolation.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ask/note_sample_fixtures.h"
#include "ask/note_sample_frames.h"
#include "ask/note_sample_run.h"
#include "ask/note_sample_server.h"
#include "core/unicode.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace elvarin::ask {

// Test names and listings show how the reader was started.
void PrintTo(ReaderStart start, std::ostream* out) { *out << (start == ReaderStart::served ? "served" : "spawned"); }

namespace {

// The reader's process id, which the scripted reader puts first in its text.
std::optional<pid_t> reader_pid(const std::string& text) {
  if (!text.starts_with("pid ")) return std::nullopt;
  return static_cast<pid_t>(std::stol(text.substr(4)));
}

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// A reader forked by the server is collected by the server, a moment after
// it ended.
bool gone_soon(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!process_gone(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Nothing of the reader stays: one we started is reaped before extraction
// returns; a served one is killed by then, and its server collects it once
// the kernel has torn it down.
void expect_reader_ended(ReaderStart start, pid_t pid) {
  if (start == ReaderStart::spawned) {
    EXPECT_TRUE(process_gone(pid));
    return;
  }
  EXPECT_TRUE(gone_soon(pid)) << "the reader or its zombie stays";
}

std::vector<pid_t> children_of(pid_t process, pid_t thread) {
  std::ifstream list("/proc/" + std::to_string(process) + "/task/" + std::to_string(thread) + "/children");
  std::vector<pid_t> children;
  for (pid_t child = 0; list >> child;) children.push_back(child);
  return children;
}

// The scripted reader's server's readers: its children whose output is a
// file's pipe. The next spare, waiting beside them, has none, and one just
// forked still has the server's null device there.
std::vector<pid_t> served_readers() {
  const std::optional<pid_t> server = note_sample_server(ELVARIN_FAKE_NOTE_READER).pid();
  std::vector<pid_t> readers = server ? children_of(*server, *server) : std::vector<pid_t>{};
  std::erase_if(readers, [](pid_t child) {
    std::error_code error;
    const auto output = std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/fd/1", error);
    return error || !output.string().starts_with("pipe:");
  });
  return readers;
}

std::string start_name(ReaderStart start) { return start == ReaderStart::served ? "Served" : "Spawned"; }

class NoteSampleIsolationTest : public ::testing::Test {
 protected:
  std::filesystem::path file(const std::string& name, const std::string& bytes = "x") {
    const auto path = dir_.path() / name;
    test_support::write_bytes(path, bytes);
    return path;
  }
  IsolatedExtractOptions scripted(ReaderStart start = ReaderStart::served) {
    IsolatedExtractOptions options;
    options.helper = std::filesystem::path(ELVARIN_FAKE_NOTE_READER);
    options.clock = &clock_;
    options.start = start;
    return options;
  }

  test_support::TempDir dir_;
  test_support::FakeMonotonicClock clock_;
  std::atomic<bool> cancel_{false};
};

struct ReaderCase {
  const char* file;
  const char* text;    // what the result starts with, or null for a refusal
  const char* reason;  // the refusal, or null
  bool truncated;
};
void PrintTo(const ReaderCase& c, std::ostream* out) { *out << c.file; }

class HostileReaderTest : public NoteSampleIsolationTest,
                          public ::testing::WithParamInterface<std::tuple<ReaderCase, ReaderStart>> {};

// Each behaviour whether the reader is forked by the server or started
// afresh.
class EachReaderStartTest : public NoteSampleIsolationTest, public ::testing::WithParamInterface<ReaderStart> {};

// Whatever the reader does, the parent ends with the text it got (marked
// truncated unless the reader finished), a refusal it can vouch for, and
// no reader left running.
TEST_P(HostileReaderTest, EndsInACleanResultWithTheReaderGone) {
  const auto& [c, start] = GetParam();
  std::optional<ExtractedDocument> document;
  std::optional<std::string> refusal;
  try {
    document = extract_isolated(file(c.file), cancel_, scripted(start));
  } catch (const UnsupportedDocumentError& error) {
    refusal = error.reason();
  }
  if (c.reason != nullptr) {
    ASSERT_TRUE(refusal) << "no refusal";
    EXPECT_EQ(*refusal, c.reason);
    return;
  }
  ASSERT_TRUE(document) << "refused: " << refusal.value_or("");
  EXPECT_TRUE(document->text.starts_with(c.text)) << document->text;
  EXPECT_EQ(document->truncated, c.truncated);
  EXPECT_EQ(document->format, "pdf");
  if (const auto pid = reader_pid(document->text)) expect_reader_ended(start, *pid);
}

const ReaderCase kReaders[] = {
    {"crashes-after-text.pdf", "pid ", nullptr, true},
    {"crashes-at-once.pdf", nullptr, "The PDF document could not be parsed.", false},
    {"floods.pdf", "pid ", nullptr, true},
    {"garbles.pdf", nullptr, "The PDF document could not be parsed.", false},
    {"lies.pdf", nullptr, "The PDF document could not be parsed.", false},
    {"refuses.pdf", nullptr, "The PDF is encrypted and cannot be read.", false},
    {"finishes.pdf", "whole text", nullptr, false},
};
INSTANTIATE_TEST_SUITE_P(Readers, HostileReaderTest,
                         ::testing::Combine(::testing::ValuesIn(kReaders),
                                            ::testing::Values(ReaderStart::served, ReaderStart::spawned)),
                         [](const auto& info) {
                           std::string name;
                           for (const char ch : std::string(std::get<0>(info.param).file)) {
                             if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                           }
                           return name + start_name(std::get<1>(info.param));
                         });
INSTANTIATE_TEST_SUITE_P(Starts, EachReaderStartTest, ::testing::Values(ReaderStart::served, ReaderStart::spawned),
                         [](const auto& info) { return start_name(info.param); });

// A reader still busy at the limit is killed, and the text it had sent is
// the file's result, marked truncated.
TEST_P(EachReaderStartTest, AReaderStillReadingAtTheLimitIsKilledAndItsTextKept) {
  IsolatedExtractOptions options = scripted(GetParam());
  options.on_received = [this](std::size_t) { clock_.advance(MAX_FILE_SECONDS + std::chrono::seconds(1)); };
  const ExtractedDocument document = extract_isolated(file("hangs-after-text.pdf"), cancel_, options);
  EXPECT_TRUE(document.truncated);
  EXPECT_TRUE(document.text.ends_with("first page")) << document.text;
  const auto pid = reader_pid(document.text);
  ASSERT_TRUE(pid);
  expect_reader_ended(GetParam(), *pid);
}

// The reader has the file as its standard input, the pipe as its output,
// nothing else of ours open, our minimal environment and no signal blocked.
TEST_P(EachReaderStartTest, TheReaderGetsOnlyItsStreamsAndAMinimalEnvironment) {
  const ExtractedDocument document =
      extract_isolated(file("reports-itself.pdf", "the file's bytes"), cancel_, scripted(GetParam()));
  const std::string& text = document.text;
  EXPECT_NE(text.find(" fds 0 1 2 | env LC_ALL=C.UTF-8 | blocked 0000000000000000 | stdin the file's bytes"),
            std::string::npos)
      << text;
  const auto pid = reader_pid(text);
  ASSERT_TRUE(pid);
  expect_reader_ended(GetParam(), *pid);
}

// A finished text that is not UTF-8 or is too long is mended and cut as
// the parent decodes it.
TEST_P(EachReaderStartTest, AFinishedTextIsKeptValidAndWithinBounds) {
  const ExtractedDocument garbled = extract_isolated(file("finishes-garbled.pdf"), cancel_, scripted(GetParam()));
  EXPECT_TRUE(garbled.text.ends_with(" caf\xef\xbf\xbd")) << garbled.text;
  const ExtractedDocument long_text = extract_isolated(file("finishes-too-long.pdf"), cancel_, scripted(GetParam()));
  EXPECT_EQ(core::unicode::length(long_text.text), MAX_DOCUMENT_CHARS);
  EXPECT_TRUE(long_text.text.ends_with("\xc3\xa9"));
}

// A reader that sent nothing by the limit gives the format's refusal.
TEST_P(EachReaderStartTest, ASilentReaderAtTheLimitIsRefused) {
  IsolatedExtractOptions options = scripted(GetParam());
  options.limit = std::chrono::seconds(0);
  try {
    (void)extract_isolated(file("hangs-silently.pdf"), cancel_, options);
    ADD_FAILURE() << "no refusal";
  } catch (const UnsupportedDocumentError& error) {
    EXPECT_EQ(error.reason(), "The PDF document could not be parsed.");
  }
}

// Cancel stops the reader in the middle of a file, not after it.
TEST_P(EachReaderStartTest, CancelKillsTheReaderMidFile) {
  IsolatedExtractOptions options = scripted(GetParam());
  // Spawned, the reader is the one process this thread started for the
  // file. Served, it may be the spare that waited before the file came,
  // and while it reads it holds the file's output, as a spare does not.
  const std::vector<pid_t> before = children_of(::getpid(), ::gettid());
  std::vector<pid_t> readers;
  options.on_received = [&](std::size_t) {
    if (GetParam() == ReaderStart::served) {
      readers = served_readers();
    } else {
      for (const pid_t child : children_of(::getpid(), ::gettid())) {
        if (std::find(before.begin(), before.end(), child) == before.end()) readers.push_back(child);
      }
    }
    cancel_.store(true);
  };
  const auto path = file("hangs-after-text.pdf");
  EXPECT_THROW((void)extract_isolated(path, cancel_, options), SampleExtractionCancelled);
  ASSERT_FALSE(readers.empty());
  for (const pid_t reader : readers) expect_reader_ended(GetParam(), reader);

  // Through a run: the reader is stopped and the run ends cancelled.
  cancel_.store(false);
  struct Events final : NoteSampleEvents {
    void progress(std::size_t, std::size_t, const std::string&) override { log += "progress;"; }
    void file_failed(const std::string&, const std::string&) override { log += "failed;"; }
    void finished(const AssembledSamples&) override { log += "finished;"; }
    void cancelled() override { log += "cancelled;"; }
    void failed(const std::string&) override { log += "run failed;"; }
    std::string log;
  } events;
  NoteSampleRunOptions run;
  run.extract_file = [&](const std::filesystem::path& next, const std::atomic<bool>& cancelled) {
    IsolatedExtractOptions watched = scripted(GetParam());
    watched.on_received = [this](std::size_t) { cancel_.store(true); };
    return extract_isolated(next, cancelled, watched);
  };
  run_note_samples({path, file("after.txt", "never read")}, cancel_, events, run);
  EXPECT_EQ(events.log, "progress;cancelled;");
}

TEST_F(NoteSampleIsolationTest, WithoutTheReaderEveryFileIsRefusedButStillChecked) {
  IsolatedExtractOptions options;
  try {
    (void)extract_isolated(file("notes.txt", "hello"), cancel_, options);
    ADD_FAILURE() << "no refusal";
  } catch (const UnsupportedDocumentError& error) {
    EXPECT_EQ(error.reason(), "Elvarin's document reader is not installed.");
  }
  // The checks that need no parsing still come first.
  try {
    (void)extract_isolated(file("old.doc"), cancel_, options);
    ADD_FAILURE() << "no refusal";
  } catch (const UnsupportedDocumentError& error) {
    EXPECT_EQ(error.reason(), "Legacy DOC files are not supported.");
  }
}

// Only refusals extraction can give for such a file pass; anything else the
// reader says becomes the format's own refusal.
TEST(TrustedRefusalTest, OnlyReasonsExtractionGivesPass) {
  struct Case {
    const char* file;
    const char* said;
    const char* shown;
  };
  const Case cases[] = {
      {"a.msg", "The MSG message declares unsupported encoding 932.", nullptr},
      {"a.msg", "The MSG message declares unsupported encoding 93x.", "The MSG message could not be parsed."},
      {"a.msg", "The MSG message could not be decoded using utf-16-le.", nullptr},
      {"a.txt", "The .txt document could not be decoded as UTF-8 or cp1252.", nullptr},
      {"a.html", "The HTML document could not be decoded as UTF-8 or cp1252.", nullptr},
      {"a.txt", "The HTML document could not be decoded as UTF-8 or cp1252.",
       "The selected document could not be read."},
      {"big.docx", "big.docx exceeds the expanded DOCX size limit of 83886080 bytes.", nullptr},
      {"big.docx", "other.docx exceeds the expanded DOCX size limit of 83886080 bytes.",
       "The DOCX document could not be parsed."},
      {"a.pdf", "Open https://example.invalid to repair this file.", "The PDF document could not be parsed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    EXPECT_EQ(trusted_refusal_reason(c.said, c.file), c.shown != nullptr ? c.shown : c.said);
  }
}

TEST(SampleFrameReaderTest, FramesArriveWholeWhateverTheSplit) {
  const std::string stream = encode_sample_frame(SampleFrameKind::kPiece, "first") +
                             encode_sample_frame(SampleFrameKind::kDone, std::string(1, '\1') + "whole");
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    SampleFrameReader reader;
    reader.feed(std::string_view(stream).substr(0, split));
    std::vector<std::string> payloads;
    while (auto frame = reader.next()) payloads.push_back(frame->payload);
    reader.feed(std::string_view(stream).substr(split));
    while (auto frame = reader.next()) payloads.push_back(frame->payload);
    EXPECT_EQ(payloads, (std::vector<std::string>{"first", std::string(1, '\1') + "whole"})) << split;
    EXPECT_FALSE(reader.broken());
  }
  SampleFrameReader oversized;
  oversized.feed(std::string("P\xff\xff\xff\x7f", 5));
  EXPECT_FALSE(oversized.next());
  EXPECT_TRUE(oversized.broken());
}

// Frames that arrive many to a read, in reads cut anywhere, come out whole
// and in order, and nothing of them is left held.
TEST(SampleFrameReaderTest, ManyFramesToAReadComeOutInOrder) {
  std::string stream;
  std::vector<std::string> sent;
  for (int i = 0; i < 300; ++i) {
    sent.push_back("piece " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 7), '.'));
    stream += encode_sample_frame(SampleFrameKind::kPiece, sent.back());
  }
  for (const std::size_t read_size : {std::size_t{1}, std::size_t{13}, std::size_t{4096}, stream.size()}) {
    SCOPED_TRACE(read_size);
    SampleFrameReader reader;
    std::vector<std::string> got;
    for (std::size_t at = 0; at < stream.size(); at += read_size) {
      reader.feed(std::string_view(stream).substr(at, read_size));
      while (auto frame = reader.next()) got.push_back(frame->payload);
    }
    EXPECT_EQ(got, sent);
    EXPECT_FALSE(reader.partial());
    EXPECT_FALSE(reader.broken());
  }
}

// A finished text is the done frame's own, or the part of the pieces a
// joined frame points at; a frame that is cut short, too long or points
// past the pieces gives none.
TEST(SampleFrameReaderTest, AFinishedTextLiesInItsFrameOrInThePieces) {
  const std::string pieces = "  first\nsecond \n";
  const auto joined = [](bool truncated, std::uint32_t offset, std::uint32_t length) {
    SampleFrameReader reader;
    reader.feed(encode_joined_frame(truncated, offset, length));
    return *reader.next();
  };
  const auto frame = [](SampleFrameKind kind, std::string payload) { return SampleFrame{kind, std::move(payload)}; };
  struct Case {
    const char* name;
    SampleFrame frame;
    std::optional<std::string> text;
    bool truncated;
  };
  const std::vector<Case> cases = {
      {"done", frame(SampleFrameKind::kDone, std::string(1, '\1') + "whole"), "whole", true},
      {"done and empty", frame(SampleFrameKind::kDone, std::string(1, '\0')), "", false},
      {"done without its flag", frame(SampleFrameKind::kDone, ""), std::nullopt, false},
      {"joined", joined(false, 2, 12), "first\nsecond", false},
      {"joined and truncated", joined(true, 2, 5), "first", true},
      {"joined to the pieces' end", joined(false, 0, 16), pieces, false},
      {"joined past the pieces' end", joined(false, 2, 15), std::nullopt, false},
      {"joined at a wrapping offset", joined(false, 0xffffffff, 2), std::nullopt, false},
      {"joined cut short", frame(SampleFrameKind::kJoined, joined(false, 2, 12).payload.substr(0, 8)), std::nullopt,
       false},
      {"joined with more", frame(SampleFrameKind::kJoined, joined(false, 2, 12).payload + "x"), std::nullopt, false},
      {"a piece", frame(SampleFrameKind::kPiece, std::string(1, '\0') + "text"), std::nullopt, false},
      {"a refusal", frame(SampleFrameKind::kRefused, std::string(1, '\0') + "text"), std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<FinishedText> finished = finished_text(c.frame, pieces);
    ASSERT_EQ(finished.has_value(), c.text.has_value());
    if (!finished) continue;
    EXPECT_EQ(finished->text, *c.text);
    EXPECT_EQ(finished->truncated, c.truncated);
  }
}

// The real reader's Word text, stripped at its ends or cut at the block
// limit, is what the extraction reads here, whichever way the reader names
// its end.
TEST_F(NoteSampleIsolationTest, TheInstalledReaderGivesWhatExtractionGives) {
  IsolatedExtractOptions options;
  options.helper = note_sample_helper();
  ASSERT_TRUE(options.helper);
  std::string many;
  for (int i = 0; i < 5200; ++i) many += test_support::docx_paragraph("p" + std::to_string(i));
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"blank ends", test_support::docx_paragraph(" \xe3\x80\x80") + test_support::docx_paragraph("middle ") +
                         test_support::docx_paragraph("\t")},
      {"only blank", test_support::docx_paragraph("  ")},
      {"past the block limit", many},
  };
  for (const auto& [name, body] : bodies) {
    SCOPED_TRACE(name);
    const auto path = file("doc.docx", test_support::make_docx(body));
    const ExtractedDocument isolated = extract_isolated(path, cancel_, options);
    const ExtractedDocument here = extract_text(path);
    EXPECT_EQ(isolated.text, here.text);
    EXPECT_EQ(isolated.truncated, here.truncated);
  }
}

// The real reader gives a long Word document, many short paragraphs sent
// as they are read, exactly as the extraction reads it here.
TEST_F(NoteSampleIsolationTest, TheInstalledReaderGivesALongDocumentWhole) {
  IsolatedExtractOptions options;
  options.helper = note_sample_helper();
  ASSERT_TRUE(options.helper);
  std::string body;
  for (int i = 0; i < 3000; ++i)
    body += test_support::docx_paragraph("Paragraph " + std::to_string(i) + " r\xc3\xa9sum\xc3\xa9");
  const auto path = file("long.docx", test_support::make_docx(body));
  const ExtractedDocument isolated = extract_isolated(path, cancel_, options);
  const ExtractedDocument here = extract_text(path);
  EXPECT_FALSE(isolated.truncated);
  EXPECT_EQ(isolated.text, here.text);
  EXPECT_TRUE(isolated.text.ends_with("Paragraph 2999 r\xc3\xa9sum\xc3\xa9"));
}

// The real reader process reads a PDF page by page and a plain file whole.
TEST_F(NoteSampleIsolationTest, TheInstalledReaderReadsNoteFiles) {
  IsolatedExtractOptions options;
  options.helper = note_sample_helper();
  ASSERT_TRUE(options.helper) << "the build places the reader where it is looked for";
  const ExtractedDocument pdf =
      extract_isolated(file("plan.pdf", test_support::make_pdf({"First page", "Second page"})), cancel_, options);
  EXPECT_EQ(pdf.text, "First page\n\nSecond page");
  EXPECT_FALSE(pdf.truncated);
  const ExtractedDocument text = extract_isolated(file("notes.TXT", "caf\xc3\xa9"), cancel_, options);
  EXPECT_EQ(text.text, "caf\xc3\xa9");
  EXPECT_EQ(text.format, "txt");
  try {
    (void)extract_isolated(file("scan.pdf", test_support::make_pdf({""})), cancel_, options);
    ADD_FAILURE() << "no refusal";
  } catch (const UnsupportedDocumentError& error) {
    EXPECT_EQ(error.reason(), "The PDF has no selectable text; scanned PDFs require OCR.");
  }
}

// A PDF whose first page reads at once and whose second is hundreds of
// thousands of scattered words, which the PDF reader takes many seconds over.
std::string slow_pdf() {
  std::string words;
  for (int i = 0; i < 300'000; ++i) {
    words += "BT /F1 1 Tf " + std::to_string((i * 37) % 600) + " " + std::to_string((i * 53) % 800) + " Td (a" +
             std::to_string(i % 10) + ") Tj ET\n";
  }
  return test_support::make_pdf_from_streams({"BT /F1 12 Tf 72 720 Td (First page) Tj ET", words});
}

// The real reader stuck inside one page at the limit is cut there: the pages
// it had read are the truncated result, and it does not run on.
TEST_F(NoteSampleIsolationTest, AHostilePdfIsCutAtTheLimitWithWhatWasRead) {
  IsolatedExtractOptions options;
  options.helper = note_sample_helper();
  ASSERT_TRUE(options.helper);
  options.clock = &clock_;
  options.on_received = [this](std::size_t) { clock_.advance(MAX_FILE_SECONDS + std::chrono::seconds(1)); };
  const ExtractedDocument document = extract_isolated(file("hostile.pdf", slow_pdf()), cancel_, options);
  EXPECT_EQ(document.text, "First page");
  EXPECT_TRUE(document.truncated);
}

}  // namespace
}  // namespace elvarin::ask
