#pragma once

// How many descriptors (Linux: /proc/self/fd) or handles (Windows: the process's handle
// table) this process holds open: what a connection that is never freed leaves behind.
int openDescriptorCount();
