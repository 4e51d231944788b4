// Host-name lookup for the TCP/IP method.
#pragma once

// Looks the host name (or dotted number) up as an IPv4 host and copies its
// first address, 4 bytes in network order, to address. The context is not
// read. A temporary failure of the resolver is retried a few times, one
// second apart. 0, or -1 when the name is unknown or cannot be resolved.
int psTcpGethostbyname(void *context, const char *hostName, void *address);

// 1 when addressText (dotted IPv4) is one of the addresses the host name (or
// dotted number) resolves to, else 0 (also when either cannot be read).
int psTcpHostHasAddress(const char *hostName, const char *addressText);
