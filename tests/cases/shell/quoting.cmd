zero 2 2
save "with space.mat"
load "with space.mat"
save with\ blank.mat; load with\ blank.mat
name "a;b c"; list
save "semi;colon.mat"; version
save "quote\"d.mat"
name back\\slash\x
list
# a quote inside a word, and a backslash before other characters, stay as they are
load a"b.mat
load C:\dir\a.mat
load "unclosed; version
version
