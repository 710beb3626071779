// The style sheet and the scripts of the web report, written into its assets/ folder.
#pragma once
#include <string>

const std::string& report_css();
// The index: the table of events (data/events.js) with its sorting and filters.
const std::string& report_index_js();
// An event's page: the map of the path over coastlines and the night side.
const std::string& report_event_js();
