#pragma once
#include <string>

class QUrl;

// A scheme request's URL as UTF-8 text, as the page wrote it as far as the
// engine keeps it: the part after "//" comes lower-cased, "|" and non-ASCII
// text decoded. An empty URL gives empty text.
std::string GetUrl(const QUrl& url);
