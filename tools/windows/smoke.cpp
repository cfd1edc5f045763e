// A console program that touches every library the Windows build links, the way the program
// uses it, so that a cross-built toolchain and library set can be checked under Wine before
// (and apart from) the program itself: ICU's converters, case mapping and properties with the
// trimmed data, expat, libzip reading a deflated member from memory, zlib, simdjson's UTF-8
// validation, and std::thread (the posix thread model of mingw-w64).
// Prints one line per check and "N passed, N failed"; exits non-zero on a failure.
#include <expat.h>
#include <simdjson.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <zip.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Changed only through check(), which runs on the main thread alone, so plain integers are enough.
int passed = 0;
int failed = 0;

// The detail is printed for passed checks as well, so the log shows values such as library
// versions even when nothing fails.
void check(bool ok, const std::string& what, const std::string& detail = {}) {
  (ok ? passed : failed)++;
  std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what.c_str(), detail.empty() ? "" : ": ",
              detail.c_str());
}

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Shows UTF-16 code units as ASCII, so the log does not depend on the console's charset: U+4F60
// followed by "A" prints "4F60 0041". The buffer needs six bytes: a space, four digits and the
// terminator.
std::string hex16(const std::u16string& s) {
  std::string out;
  char buf[8];
  for (char16_t c : s) {
    std::snprintf(buf, sizeof buf, "%s%04X", out.empty() ? "" : " ", static_cast<unsigned>(c));
    out += buf;
  }
  return out;
}

// Decodes with the STOP callback, as the program does: any byte sequence the charset does
// not define is an error, not a replacement character.
std::u16string decode(const char* charset, const std::string& bytes, UErrorCode& status) {
  // ICU functions return at once when the status already holds a failure, and the callers reuse
  // one variable, so it has to be cleared here.
  status = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(charset, &status);
  if (U_FAILURE(status)) return {};
  ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  // Two code units per byte plus two is more than the charsets used here produce, so the output
  // cannot run full, and empty input still has a buffer.
  std::u16string out(bytes.size() * 2 + 2, u'\0');
  // UChar need not be the same type as char16_t in every ICU build, hence the cast.
  UChar* target = reinterpret_cast<UChar*>(out.data());
  UChar* const target_end = target + out.size();
  const char* source = bytes.data();
  // The `true` marks the end of the input, so a sequence cut off at the end is reported instead of
  // being kept for a later call.
  ucnv_toUnicode(cnv, &target, target_end, &source, bytes.data() + bytes.size(), nullptr, true,
                 &status);
  // The converter has moved `target` past the last unit written; the distance from the start is
  // the decoded length.
  out.resize(target - reinterpret_cast<UChar*>(out.data()));
  ucnv_close(cnv);
  return out;
}

void icu_checks() {
  UErrorCode status;
  // 你好 (two-byte), then U+0080 (four-byte), then ASCII.
  const std::u16string gb = decode("gb18030", "\xC4\xE3\xBA\xC3\x81\x30\x81\x30" "A", status);
  check(U_SUCCESS(status) && gb == u"\u4F60\u597D\u0080A", "ICU gb18030 decode",
        std::string(u_errorName(status)) + " -> " + hex16(gb));
  // 0x80 alone is no GB18030 sequence: the STOP callback must report it.
  decode("GB18030", "ab\x80", status);
  // Either code will do: what matters is that the byte is refused and not replaced.
  check(status == U_ILLEGAL_CHAR_FOUND || status == U_INVALID_CHAR_FOUND,
        "ICU gb18030 rejects an invalid byte", u_errorName(status));
  const std::u16string u8 = decode("UTF-8", "caf\xC3\xA9", status);
  check(U_SUCCESS(status) && u8 == u"caf\u00E9", "ICU UTF-8 converter", u_errorName(status));
  // The length is given because the text contains zero bytes, which would end a plain C string
  // after "h".
  const std::u16string u16 = decode("UTF-16LE", std::string("h\0i\0", 4), status);
  check(U_SUCCESS(status) && u16 == u"hi", "ICU UTF-16LE converter", u_errorName(status));

  // Chosen so that simple one-to-one mapping would fail: the sharp s becomes "SS" and the ligature
  // "FI", so the text grows.
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8("Straße ǆ İstanbul ﬁ");
  icu::UnicodeString upper(text);
  // The root locale keeps out language rules such as the Turkish treatment of i.
  upper.toUpper(icu::Locale::getRoot());
  check(utf8(upper) == "STRASSE Ǆ İSTANBUL FI", "ICU toUpper (root locale)", utf8(upper));
  icu::UnicodeString lower = icu::UnicodeString::fromUTF8("ÄÖÜ ΣΑΣ İ");
  lower.toLower(icu::Locale::getRoot());
  check(utf8(lower) == "äöü σας i̇", "ICU toLower (root locale)", utf8(lower));
  icu::UnicodeString folded(text);
  folded.foldCase();
  check(utf8(folded) == "strasse ǆ i̇stanbul fi", "ICU foldCase", utf8(folded));

  // The C API with the root locale "".
  const UChar src[] = u"\u00DFx\u01C6";
  UChar dst[16];
  status = U_ZERO_ERROR;
  // A length of -1 means the source ends with a zero. The result n is 4 here: "SSX" and the
  // digraph, from three source units.
  const int32_t n = u_strToUpper(dst, 16, src, -1, "", &status);
  check(U_SUCCESS(status) && std::u16string(reinterpret_cast<char16_t*>(dst), n) == u"SSX\u01C4",
        "ICU u_strToUpper(\"\")", u_errorName(status));
  status = U_ZERO_ERROR;
  const int32_t m = u_strToLower(dst, 16, u"\u0130A", -1, "", &status);
  check(U_SUCCESS(status) && std::u16string(reinterpret_cast<char16_t*>(dst), m) == u"i\u0307a",
        "ICU u_strToLower(\"\")", u_errorName(status));

  // U+3000 and the no-break space U+00A0 have the White_Space property; U+200B does not, despite
  // being called a zero width space.
  check(u_isUWhiteSpace(0x3000) && u_isUWhiteSpace(0x00A0) && u_isUWhiteSpace(' ') &&
            !u_isUWhiteSpace(0x200B) && !u_isUWhiteSpace('x'),
        "ICU u_isUWhiteSpace");
  check(u_toupper(0x00E9) == 0x00C9 && u_tolower(0x0391) == 0x03B1, "ICU u_toupper/u_tolower");
}

void expat_checks() {
  struct Counts {
    int elements = 0;
    std::string text;
    std::string attr;
  } counts;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  // Hands the address of `counts` to the handlers as their first argument. They are lambdas
  // without captures, as a C callback requires, so this is their only way to the results.
  XML_SetUserData(parser, &counts);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char*, const XML_Char** attrs) {
        auto* c = static_cast<Counts*>(data);
        c->elements++;
        // Names and values alternate and a null pointer ends the list, hence the step of two.
        for (int i = 0; attrs[i] != nullptr; i += 2) {
          if (std::strcmp(attrs[i], "r") == 0) c->attr = attrs[i + 1];
        }
      },
      [](void*, const XML_Char*) {});
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* s, int len) {
    // Appended, not assigned, because expat may deliver one run of text in several calls, for
    // instance around "&amp;".
    static_cast<Counts*>(data)->text.append(s, len);
  });
  const char doc[] = "<?xml version=\"1.0\"?><row r=\"7\"><c>Zoë</c><c>&amp;1</c></row>";
  const bool ok = XML_Parse(parser, doc, sizeof doc - 1, 1) == XML_STATUS_OK;
  // The three elements are row, c and c; the text of both cells joins to "Zoë&1". The parser is
  // freed only afterwards, as the error code is read from it.
  check(ok && counts.elements == 3 && counts.text == "Zoë&1" && counts.attr == "7",
        "expat parse", ok ? counts.text : XML_ErrorString(XML_GetErrorCode(parser)));
  XML_ParserFree(parser);

  parser = XML_ParserCreate("UTF-8");
  const char bad[] = "<a><b></a>";
  // </a> arrives while <b> is still open, which is not well-formed.
  check(XML_Parse(parser, bad, sizeof bad - 1, 1) == XML_STATUS_ERROR,
        "expat rejects a mismatched tag");
  XML_ParserFree(parser);
}

// A zip archive written by another program (Python's zipfile), one deflated member.
const unsigned char kZip[] =
    "\x50\x4b\x03\x04\x14\x00\x00\x00\x08\x00\x00\x00\x21\x58\x40\x4d\xc7\x62\x23\x00\x00\x00"
    "\x78\x00\x00\x00\x0c\x00\x00\x00\x78\x6c\x2f\x68\x65\x6c\x6c\x6f\x2e\x74\x78\x74\xf3\x48"
    "\xcd\xc9\xc9\x57\x48\x2b\xca\xcf\x55\x48\x54\x48\x49\x4d\xcb\x49\x2c\x49\x4d\x51\xc8\x4d"
    "\xcd\x4d\x4a\x2d\xd2\x53\xf0\xa0\x99\x2c\x00\x50\x4b\x01\x02\x14\x03\x14\x00\x00\x00\x08"
    "\x00\x00\x00\x21\x58\x40\x4d\xc7\x62\x23\x00\x00\x00\x78\x00\x00\x00\x0c\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x80\x01\x00\x00\x00\x00\x78\x6c\x2f\x68\x65\x6c\x6c\x6f\x2e"
    "\x74\x78\x74\x50\x4b\x05\x06\x00\x00\x00\x00\x01\x00\x01\x00\x3a\x00\x00\x00\x4d\x00\x00"
    "\x00\x00\x00";

// Opens the archive from memory, looks up its member and compares the unpacked text with a copy
// built here: 30 characters four times, 120 bytes. A missing member leads to failed checks, not to
// a call with a bad index.
void libzip_checks() {
  std::string expected;
  for (int i = 0; i < 4; ++i) expected += "Hello from a deflated member. ";
  zip_error_t error;
  zip_error_init(&error);
  // The size leaves out the terminator that the string literal adds. The 0 tells libzip not to
  // free the array, which is static.
  zip_source_t* source = zip_source_buffer_create(kZip, sizeof kZip - 1, 0, &error);
  zip_t* archive =
      source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  if (archive == nullptr) {
    check(false, "libzip open from memory", zip_error_strerror(&error));
    // A source belongs to the archive only once the open succeeds; after a failure it must be
    // freed here.
    if (source) zip_source_free(source);
    zip_error_fini(&error);
    return;
  }
  zip_error_fini(&error);
  const zip_int64_t index = zip_name_locate(archive, "xl/hello.txt", 0);
  zip_stat_t st;
  zip_stat_init(&st);
  const bool stat_ok = index >= 0 && zip_stat_index(archive, index, 0, &st) == 0;
  check(stat_ok && st.comp_method == ZIP_CM_DEFLATE && st.size == expected.size(),
        "libzip member is deflated");
  // Sixteen spare bytes, so a member longer than expected shows up as a mismatch instead of being
  // cut to the right length.
  std::string content(expected.size() + 16, '\0');
  zip_file_t* file = index >= 0 ? zip_fopen_index(archive, index, 0) : nullptr;
  const zip_int64_t got = file ? zip_fread(file, content.data(), content.size()) : -1;
  if (file) zip_fclose(file);
  content.resize(got > 0 ? static_cast<size_t>(got) : 0);
  check(content == expected, "libzip reads the deflated member", content.substr(0, 20));
  // Closes without writing anything back, which suits an archive opened read-only.
  zip_discard(archive);
  check(std::string(zip_libzip_version()) == "1.7.3", "libzip version", zip_libzip_version());
}

void zlib_checks() {
  const unsigned char digits[] = "123456789";
  // The well-known CRC-32 check value for these nine digits. The length is 9, not sizeof, so the
  // terminator stays out.
  check(crc32(0, digits, 9) == 0xCBF43926UL, "zlib crc32");
  std::string input;
  // 200 pieces of 13 characters make 2600 bytes, so the packed form must stay below 650 to pass.
  for (int i = 0; i < 200; ++i) input += "roster row " + std::to_string(i % 7) + ";";
  // compressBound() gives the worst case, so compress2() cannot run out of room. It then lowers
  // packed_size to the bytes really used, which uncompress() needs.
  std::vector<Bytef> packed(compressBound(input.size()));
  uLongf packed_size = packed.size();
  int rc = compress2(packed.data(), &packed_size, reinterpret_cast<const Bytef*>(input.data()),
                     input.size(), 9);
  std::string back(input.size(), '\0');
  uLongf back_size = back.size();
  if (rc == Z_OK) {
    rc = uncompress(reinterpret_cast<Bytef*>(back.data()), &back_size, packed.data(),
                    packed_size);
  }
  check(rc == Z_OK && back == input && packed_size < input.size() / 4, "zlib round trip",
        std::string(zlibVersion()) + ", " + std::to_string(input.size()) + " -> " +
            std::to_string(packed_size));
}

void simdjson_checks() {
  const std::string good = "Zoë 你好 \xF0\x9F\x98\x80 plain ascii text to pass 64 bytes......";
  // 0xC3 announces a second byte, but 0x28 is an ordinary "(". The fault sits at the very end, so
  // the validator has to check the tail as well.
  const std::string bad = good + "\xC3\x28";
  // 0xC0 0xAF is "/" spelled in two bytes, a longer form than necessary, which UTF-8 forbids.
  const std::string overlong = "ok \xC0\xAF";
  // The detail names the implementation simdjson picked for this processor, so the log shows which
  // code was tested.
  check(simdjson::validate_utf8(good.data(), good.size()) &&
            !simdjson::validate_utf8(bad.data(), bad.size()) &&
            !simdjson::validate_utf8(overlong.data(), overlong.size()),
        "simdjson validate_utf8", simdjson::get_active_implementation()->name());
}

void thread_checks() {
  std::mutex mutex;
  long total = 0;
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is copied because the loop goes on changing it; the rest is captured by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      started++;
      long local = 0;
      for (int i = 0; i < 100000; ++i) local += (i % 3) + t;
      // Each thread sums on its own and takes the lock once, so the mutex covers just the shared
      // addition.
      std::lock_guard<std::mutex> lock(mutex);
      total += local;
    });
  }
  // Joining first makes it possible to read `total` below without the lock.
  for (auto& th : threads) th.join();
  // Sum over t of (sum of i%3 for i<100000) + 100000*t = 4*99999 + 100000*6
  check(started == 4 && total == 4L * 99999 + 600000L, "std::thread and std::mutex",
        std::to_string(std::thread::hardware_concurrency()) + " hardware threads");
}

}  // namespace

int main() {
  icu_checks();
  expat_checks();
  libzip_checks();
  zlib_checks();
  simdjson_checks();
  thread_checks();
  std::printf("%d passed, %d failed\n", passed, failed);
  // Every group of checks runs even after a failure, so one run reports all of them before the
  // exit code is set.
  return failed == 0 ? 0 : 1;
}
