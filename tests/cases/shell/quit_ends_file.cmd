version
quit
version
