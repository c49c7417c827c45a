set str T
cd /nonexist; version
version
