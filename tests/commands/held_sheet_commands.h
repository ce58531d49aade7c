#pragma once
// A sheet read through the dispatcher into the backend's slot, as a mapping page opens it: the
// workbook written with libxlsxwriter, read by read_excel_file, the data event's payload kept.

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "call_doubles.h"
#include "utils/intake/read_excel_xlsx_fixture.h"

struct HeldRead {
  std::string event;          // the event's name
  nlohmann::json payload;     // its payload
  uint64_t sheet = 0;         // the held id, 0 after an error
};

inline HeldRead read_held(const std::string& path, const std::string& sheet_type, const std::string& sheet = "数据") {
  SentCall read = send("read_excel_file", {{"path", path}, {"sheet", sheet}, {"sheetType", sheet_type}});
  EXPECT_EQ(read.answer->get().text, "null");
  if (!read.window->wait_for(1)) return {};
  const RecordedEvent event = read.window->events()[0];
  HeldRead out{event.name, nlohmann::json::parse(event.json), 0};
  if (out.payload.is_object()) out.sheet = out.payload.at("sheet").get<uint64_t>();
  return out;
}

// Writes the rows as the sheet 数据 of a new workbook in `folder` and reads it.
inline HeldRead hold_rows(const TempFolder& folder, const fixtures::Rows& rows, const std::string& sheet_type,
                          const std::string& name = "表.xlsx") {
  const std::string path = folder.file(name);
  fixtures::write_xlsx(path, {{"数据", rows}});
  return read_held(path, sheet_type);
}

// An inline or task command's answer.
inline Answer ask(const std::string& command, const nlohmann::json& arguments) {
  SentCall call = send(command, arguments);
  EXPECT_TRUE(call.found) << command;
  return call.answer->get();
}
