// The arguments of a page call as the dispatcher reads them: well-formed bodies by the scan of
// our own, anything else by simdjson's, with the same values and the same messages either way.
#include <gtest/gtest.h>

#include <string>

#include "call_doubles.h"

namespace {

// A clearing whose text fields are all empty and whose two numbers are null. Every case carries it
// unchanged, so only the data, the columns and the framing of the body vary.
const std::string kClearing =
    R"({"year": 2024, "account_num": "", "account_name": "", "before_num": null, "after_num": null, "column_name": "", "keywords": ""})";

// Builds a well-formed body around a given grid and columns. `tail` goes in just before the
// closing brace, so a case can add a later key, repeat `data`, or leave a stray comma. For
// example, body("5", "[]", R"(, "data": [["科目编号"]])") sends `data` first as 5 and then as a grid.
std::string body(const std::string& data, const std::string& columns = "[]", const std::string& tail = "") {
  return R"({"data": )" + data + R"(, "columns": )" + columns + R"(, "clearing": )" + kClearing +
         R"(, "selectType": "余额分借贷两列")" + tail + "}";
}

}  // namespace

TEST(ArgumentsScan, OddBodiesReadAsBeforeAndFailWithTheParserMessage) {
  const std::string data_error = "invalid args `data` for command `cleaning_balance`: ";
  struct Case {
    const char* name;
    std::string arguments;
    std::string error;  // empty: the call is taken and its worker runs
  };
  // The first three bodies are odd but valid JSON, and their calls are taken. A bad atom in
  // `columns` is the one refusal blamed on `columns`, with a short message; every other refusal is
  // blamed on `data` with the parser's own text, even when the fault lies elsewhere in the body.
  const Case cases[] = {
      {"a key written with an escape", R"({"\u0064ata": [["科目编号"]], "columns": [], "clearing": )" + kClearing +
                                           R"(, "selectType": "余额分借贷两列"})",
       ""},
      {"a key given twice: the last counts", body("5", "[]", R"(, "data": [["科目编号"]])"), ""},
      {"blanks everywhere", " \n{ \"data\" :\t[ [ \"科目编号\" ] ] , \"columns\" : [ ] , \"clearing\" : " + kClearing +
                                " , \"selectType\" : \"余额分借贷两列\" }\r\n",
       ""},
      {"text after the object", body(R"([["科目编号"]])") + " x",
       data_error + "JSON document ended early in the middle of an object or array."},
      {"a comma before the brace", body(R"([["科目编号"]])", "[]", ","),
       data_error + "The JSON document has an improper structure: missing or superfluous commas, braces, missing keys, etc."},
      {"a missing comma", R"({"data": [["a"]] "columns": []})",
       data_error + "The JSON document has an improper structure: missing or superfluous commas, braces, missing keys, etc."},
      {"a tab inside a text of the grid", body("[[\"a\tb\"]]"),
       data_error + "Within strings, some characters must be escaped, we found unescaped characters"},
      {"ill-formed UTF-8 in a later argument", body(R"([["科目编号"]])", "[]", ", \"filePath\": \"\xff\""),
       data_error + "The input is not valid UTF-8"},
      {"an unclosed text", R"({"data": [["a"]], "selectType": "余额)", data_error + "A string is opened, but never closed."},
      {"a bad atom inside the grid", body("[[tru]]"), data_error + "The JSON element does not have the requested type."},
      {"a bad atom inside the columns", body(R"([["科目编号"]])", "[tru]"),
       "invalid args `columns` for command `cleaning_balance`: invalid JSON"},
      {"not an object", "[1, 2]", data_error + "The JSON element does not have the requested type."},
      {"nothing", "  ", data_error + "Empty: no JSON found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SentCall call;
    // dispatch_invoke only reports whether the command name is known. The accept-or-refuse answer
    // comes later through the answer channel, so `found` is true for refused bodies too.
    call.found = app::dispatch_invoke({"cleaning_balance", c.arguments, call.window, call.answer});
    ASSERT_TRUE(call.found);
    // Waits at most 60 seconds; a call that never answers reads as a failure with the text "<no
    // answer>".
    const Answer answer = call.answer->get();
    if (c.error.empty()) {
      EXPECT_TRUE(answer.ok) << answer.text;
      EXPECT_TRUE(call.window->wait_for(1));  // the worker got the grid and reported on it
    } else {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.text, c.error);
      // A refused call must not reach the worker, so the window records no event at all.
      EXPECT_TRUE(call.window->events().empty());
    }
  }
}
