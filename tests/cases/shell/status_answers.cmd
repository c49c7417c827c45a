# tile? answers: its answer is no failure, nor is quit handing back
zero 4 4; tile?; version
tile?
run inner.cmd
version
