# A chip type the program does not know ("Unknown: 0"): no update search.
name = chip-0
chip-type = 0
