sleep 0
wait -3
w 0
cd /nonexistent-dir
cd sub
cd..
cd sub;cd ..;version
rm
rm no-such-file
del sub/gone.txt
ls sub
ls one
gls one
gls
