; A picture refreshed in vertical blank under forced blank by a general DMA on
; the channel that HDMA also works, the way some public demos refresh theirs.
; The NMI sets channel 0 up for the copy but not its count, which still holds
; the address the channel's indirect HDMA left there, about 33 KB: more than
; vertical blank has time for. On the console HDMA's set-up at the frame start
; ends the copy there (the channel is enabled in $420C), so the CPU turns the
; screen on at line 0 and the whole picture shows. Then it sets the channel up
; for its HDMA again, which reads its table from where the copy stopped (work
; RAM that holds 0: the table ends at once) and so writes nothing that frame;
; the HDMA writes window 1's left edge, which nothing shows anyway. The
; picture is the backdrop: white with the screen on, black in forced blank.
.p816
.smart
.include "tests/support/programs/start_up.inc"

FRAMES  = $0080                 ; word: NMIs taken

.segment "CODE"
reset:
        native_reset
        stz $2121               ; backdrop white
        lda #$FF
        sta $2122
        lda #$7F
        sta $2122
        lda #$80
        sta $2115               ; VRAM steps after the high byte
        jsr hdma_setup
        ldx #0
        stx FRAMES
        lda #$01
        sta $420C               ; HDMA on channel 0
        lda #$0F
        sta $2100               ; screen on
        lda #$80
        sta $4200               ; NMI on
main:   wai
        bra main

nmi:    lda #$80
        sta $2100               ; forced blank for the copy
        lda #$01                ; channel 0: two registers, direct, A to B
        sta $4300
        lda #$18
        sta $4301
        ldx #$0000
        stx $4302
        stx $2116
        lda #$7F                ; from work RAM $7F:0000
        sta $4304
        lda #$01
        sta $420B               ; the count is what the HDMA left
        lda #$0F
        sta $2100               ; screen on
        jsr hdma_setup
        rep #$20
        inc FRAMES
        sep #$20
        rti

; Channel 0: indirect HDMA of one register to $2126, the table in this bank.
hdma_setup:
        lda #$40
        sta $4300
        lda #$26
        sta $4301
        ldx #table
        stx $4302
        stz $4304
        stz $4307               ; the indirect data's bank
        rts

other_vector:
        rti

; Two entries of 100 lines that point at the same byte, then the end.
table:  .byte 100
        .word edge
        .byte 100
        .word edge
        .byte 0
edge:   .byte $40

native_vectors nmi, other_vector
