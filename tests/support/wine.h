#pragma once

// Whether the tests run under wine rather than on Windows itself. Wine's sockets are
// its own on top of Linux's, and where they report less than Windows does a test says
// so by name, rather than leave the case out on Windows as well.
bool underWine();
