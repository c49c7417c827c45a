version
exit
version
