version;version
VERSION
vers
ve
qui
q
foo
+5
rot 90
# a comment; version
#note  two   spaces
version;
   
foo; version
sq
sl
tile
quitting_is_not_what_this_does;version
