startlog /dev/full
stoplog
version
