#pragma once

// How many descriptors (Linux: /proc/self/fd) or handles (Windows: the process's handle
// table) this process holds open: what a connection that is never freed leaves behind.
int openDescriptorCount();
// Of them, the sockets: what a connection that is not freed would leave behind, while
// other descriptors (such as those of a name lookup's thread) come and go by themselves.
int openSocketCount();
