/*
 * Builds small workbooks in memory, as the bytes of a ZIP archive. The usual path is bookOf: it
 * wraps the given rows in a worksheet, ties that to the workbook through the shared id rId1, and
 * hands all parts to zipOf. A test that needs other parts or ids can make its own list and call
 * zipOf directly. Text goes into the XML as given, without escaping, so the caller supplies
 * finished markup.
 */
#pragma once
// Hand-made workbooks for the reader's tests: an archive of named parts, and
// the parts a minimal workbook needs around one sheet's XML.
#include <gtest/gtest.h>
#include <zip.h>

#include <string>
#include <utility>
#include <vector>

namespace zlm::sheet::fixture {

using Parts = std::vector<std::pair<std::string, std::string>>;

// A ZIP archive of the parts, in order, deflated.
inline std::string zipOf(const Parts& parts) {
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &ze);
  // The extra reference keeps the buffer alive past zip_close, which drops the archive's own; the
  // bytes are read from it afterwards.
  zip_source_keep(out);
  zip_t* za = zip_open_from_source(out, ZIP_TRUNCATE, &ze);
  if (!za) {
    ADD_FAILURE() << zip_error_strerror(&ze);
    return "";
  }
  for (const auto& [name, text] : parts) {
    // The text is borrowed, not copied, and is read only when zip_close writes the archive, so
    // parts must stay unchanged until then.
    zip_source_t* s = zip_source_buffer(za, text.data(), text.size(), 0);
    const zip_int64_t at = zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (at < 0) {
      // zip_file_add takes over the source only when it succeeds.
      zip_source_free(s);
      ADD_FAILURE() << zip_strerror(za);
    } else {
      zip_set_file_compression(za, static_cast<zip_uint64_t>(at), ZIP_CM_DEFLATE, 1);
    }
  }
  // Closing is what compresses and writes the entries; before it the buffer holds no archive.
  if (zip_close(za) < 0) ADD_FAILURE() << zip_strerror(za);
  std::string bytes;
  zip_stat_t st;
  zip_source_stat(out, &st);
  bytes.resize(st.size);
  zip_source_open(out);
  zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  // Drops the reference kept above and with it the buffer.
  zip_source_free(out);
  return bytes;
}

inline constexpr const char* kMainNS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr const char* kRelNS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Sheets are named and numbered by position from 1, whatever their ids: {"rId7"} gives name S1,
// sheetId 1, r:id rId7.
inline std::string workbookXML(const std::vector<std::string>& sheetIDs) {
  std::string x =
      std::string("<?xml version=\"1.0\"?><workbook xmlns=\"") + kMainNS + "\" xmlns:r=\"" + kRelNS + "\"><sheets>";
  int n = 0;
  for (const auto& id : sheetIDs) {
    const std::string no = std::to_string(++n);
    x += "<sheet name=\"S" + no + "\" sheetId=\"" + no + "\" r:id=\"" + id + "\"/>";
  }
  return x + "</sheets></workbook>";
}

// Each id should match one given to workbookXML. Targets are relative to the xl folder, so
// "worksheets/sheet1.xml" means xl/worksheets/sheet1.xml.
inline std::string relsXML(const std::vector<std::pair<std::string, std::string>>& idTargets) {
  std::string x =
      "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const auto& [id, target] : idTargets) {
    x += "<Relationship Id=\"" + id + "\" Type=\"" + kRelNS + "/worksheet\" Target=\"" + target + "\"/>";
  }
  return x + "</Relationships>";
}

// A worksheet part around the XML of its sheetData.
inline std::string sheetXML(const std::string& data) {
  return std::string("<?xml version=\"1.0\"?><worksheet xmlns=\"") + kMainNS + "\"><sheetData>" + data +
         "</sheetData></worksheet>";
}

// A workbook of one sheet, with shared strings when given.
inline std::string bookOf(const std::string& sheetData, const std::string& shared = "") {
  Parts p = {{"xl/workbook.xml", workbookXML({"rId1"})},
             {"xl/_rels/workbook.xml.rels", relsXML({{"rId1", "worksheets/sheet1.xml"}})},
             {"xl/worksheets/sheet1.xml", sheetXML(sheetData)}};
  if (!shared.empty()) {
    p.push_back({"xl/sharedStrings.xml",
                 std::string("<?xml version=\"1.0\"?><sst xmlns=\"") + kMainNS + "\">" + shared + "</sst>"});
  }
  return zipOf(p);
}

}  // namespace zlm::sheet::fixture
