set strict TRUE
set tolerance 0.1x
version
