# Without NVM_EXT_READ_LONG_BUFFER: the CRCs cannot be read.
name = no-2a
firmware = 5.3
functions-remove = 0x2A
