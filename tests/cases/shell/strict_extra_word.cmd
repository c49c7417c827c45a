set strict TRUE
zero 4 4 junk
version
