#pragma once
#include <string>
#include <vector>

#include "zk/records.h"

// The punches as a CSV file that spreadsheet programs open as UTF-8: a byte-order mark, the header row
// "biometric_id,punch_time,punch_type,verify_mode", then one row per record in the order given, with
// RFC 4180 quoting and CRLF line ends. The values are those an upload sends; a blank user ID or an
// unreadable time is written as an empty field, so that every record has its row. A user ID is written
// safe to open: no cell starts a formula, and control characters show in their quoted form.
std::string punches_csv(const std::vector<zk::AttendanceRecord>& records);

// A text from a terminal as one CSV cell, safe to open in a spreadsheet: control characters in their
// quoted form, a leading "'" where the text would start a formula, RFC 4180 quoting where needed.
std::string csv_text_cell(const std::string& value);
