help
?
help lo
help log
help logg
help LOAD
load ?
tshow ?
help nothing;version
list formats
list xyz
author;warranty
h load;version
help end
