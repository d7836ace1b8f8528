# libsvkeffect through svkhost: a short sweep goes through the schedule
# off -> speaker with boost -> headphone mode 1 -> off, and the magnitude
# responses of the tunings are plotted. Both files stay for a person to
# look at and listen to.
set -euo pipefail
host="$BUILD/audioeffect/tools/svkhost"
out="$DEMO_OUT/svkeffect"
mkdir -p "$out"
sox -n -r 44100 -c 2 -b 16 "$out/sweep.wav" synth 4 sine 40-16000 gain -6
"$host" --buffer 3840 --schedule "0=3,5,4;1=1,4,4;2=2,5,1;3=3,5,1" --log "$out/svk.log" \
  "$out/sweep.wav" "$out/processed.wav"
# A status is three numbers, as the audio host hands them to svk_main: the
# output (1 speaker, 2 headphone, 3 effects off), the boost (4 on, 5 off)
# and the mode.
echo "a 4 s sweep, 40 Hz to 16 kHz, through four statuses in turn:"
echo "  0 s effects off (3,5,4); 1 s speaker virtualizer with the boost (1,4,4);"
echo "  2 s headphone, mode 1, no boost (2,5,1); 3 s effects off again (3,5,1)"
echo "  input $out/sweep.wav, output $out/processed.wav, $(wc -l <"$out/svk.log") log lines in $out/svk.log"
plots=()
for t in "speaker=1,5,4" "speaker+boost=1,4,4" "headphone-1=2,5,1" "headphone-2=2,5,2" "boost-only=3,4,4"; do
  name=${t%%=*}
  "$host" --impulse "${t#*=}" "$out/impulse-$name.wav"
  plots+=("$name=$out/impulse-$name.wav=${t#*=}")
done
/usr/bin/python3 "$top/audioeffect/tools/plot_response.py" "$out/responses.png" "${plots[@]}"
echo "  magnitude responses of the tunings: $out/responses.png"
