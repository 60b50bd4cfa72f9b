// The ordered worker pool of the HTML import: documents are converted on
// several threads and handed to the caller in their order, while the
// records waiting for the caller stay bounded. Not here: what a worker does.
#pragma once

#include <cstddef>
#include <functional>

#include "HtmlImport.h"

// Runs produce(i) for every i below count on up to `threads` threads and
// hands each result to take(i, result) on the calling thread, in order of
// i. When take raises, no further i is started, those under way finish,
// and the exception goes on to the caller.
void RunInOrder(std::size_t count, unsigned threads,
                const std::function<THtmlRecords(std::size_t index)>& produce,
                const std::function<void(std::size_t index, THtmlRecords&& result)>& take);
