set strict TRUE
clear
clearls
version
