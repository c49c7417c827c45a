# without strict mode these run as they always have
zero 4 4 junk
smooth abc
clearls
quitnow
